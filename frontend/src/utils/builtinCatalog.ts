import catalogDocument from 'virtual:device-catalog'
import type { CatalogDocument } from './catalog'

/**
 * The front end's own copy of the device catalog: the file the back end embeds, read at build
 * time and parsed once as its compact text, so key order and values are exactly those of the
 * back end's copy. It is half the size of the rest of the script, so it is a module of its
 * own, loaded only where the page has no back end catalog (outside the desktop shell, the
 * simulator, or a failed request); read-only, never replaced at run time.
 */
export const frontendCatalog: Readonly<CatalogDocument> = Object.freeze(catalogDocument as CatalogDocument)
