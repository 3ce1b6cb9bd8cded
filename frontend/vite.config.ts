import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig, type Plugin } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

const here = (path: string): string => fileURLToPath(new URL(path, import.meta.url))

// The device catalog lives once, beside the back end that embeds it; the front end
// imports the same file at build time through the `@catalog` alias.
const catalogDir = here('../src/catalog')

/**
 * `virtual:device-catalog`: the catalog document as the script's JSON.parse of its compact
 * text: the same keys, order and values as the file, without the indentation that made up a
 * third of the main script.
 */
function deviceCatalogModule(): Plugin {
  const id = 'virtual:device-catalog'
  const file = `${catalogDir}/device-catalog.json`
  return {
    name: 'device-catalog',
    resolveId: (source) => (source === id ? `\0${id}` : undefined),
    load(resolved) {
      if (resolved !== `\0${id}`) return undefined
      this.addWatchFile(file)
      const compact = JSON.stringify(JSON.parse(readFileSync(file, 'utf8')))
      return `export default JSON.parse(${JSON.stringify(compact)})`
    },
  }
}

export default defineConfig({
  // Assets are served by the desktop shell's own URI scheme, so every URL stays relative.
  base: './',
  plugins: [vue(), deviceCatalogModule()],
  resolve: {
    alias: {
      '@': here('./src'),
      '@catalog': catalogDir,
    },
  },
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __VUE_OPTIONS_API__: true,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  },
  server: {
    fs: {
      allow: [here('.'), catalogDir],
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The built-in catalog is a chunk of its own, larger than the default warning size.
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    // The page fills its chip list at the boot; the tests start with the built-in catalog's.
    setupFiles: ['src/testing/builtinChips.ts'],
    reporters: ['default'],
  },
})
