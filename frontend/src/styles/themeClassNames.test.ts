import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

/**
 * The style sheet and every page meet on shared class names: the pages of the task workspace,
 * its drawer and dock, settings, rolling codes, power and offline configuration carry them on
 * the elements they name. A name ending in a hyphen stands for every class that begins with it.
 */
const CLASS_NAMES: ReadonlyArray<[string, readonly string[]]> = [
  ['components/DevicePopover.vue', [
    'device-state-mark', 'device-row', 'device-row-copy', 'device-probe', 'device-error',
    'transport-symbol', 'compact-state',
  ]],
  ['components/LogDock.vue', [
    'log-panel', 'dock-toggle', 'dock-pin', 'dock-placeholder', 'dock-read-button', 'dock-save-all-button',
    'dock-preview-device-button', 'dock-resize-handle', 'work-dock', 'firmware-preview-filename',
    'firmware-preview-source-select', 'firmware-preview-readonly',
  ]],
  ['components/dock/BandgapCalibration.vue', [
    'bandgap-calibration', 'calibration-heading', 'calibration-value', 'calibration-raw',
  ]],
  ['components/dock/DeviceDataPanel.vue', [
    'memory-empty', 'read-placeholder',
  ]],
  ['components/dock/HexMemoryViewer.vue', [
    'memory-stats', 'address-jump', 'export-select', 'hex-address', 'hex-ascii', 'hex-byte', 'hex-cell',
    'hex-row', 'hex-spacer', 'hex-viewport',
  ]],
  ['components/dock/FuseViewer.vue', [
    'memory-tools', 'dirty-label', 'fuse-bit-scroll', 'fuse-semantics', 'fuse-field', 'lock-note',
  ]],
  ['components/power/VoltageCalibrationPanel.vue', [
    'voltage-calibration-controls', 'calibration-table-wrap', 'calibration-table',
    'calibration-result-heading', 'calibration-formula', 'calibration-buttons',
    'calibration-confirm-layer', 'calibration-confirm', 'settings-heading-content',
  ]],
  ['components/settings/UpdateCenter.vue', [
    'update-center-section', 'update-toolbar', 'update-controls', 'update-copy', 'update-release-notes',
    'update-status', 'update-version', 'update-version-action', 'update-progress-copy',
    'update-warning-inline', 'local-firmware-meta',
  ]],
  ['components/task/AdvancedDrawer.vue', [
    'advanced-drawer', 'advanced-config-section', 'advanced-fuse-list', 'advanced-fuse-row',
    'advanced-fuse-heading', 'advanced-bit-grid', 'form-grid', 'section-heading-row', 'config-address',
    'config-program-switch', 'config-semantic-list', 'program-counter-settings', 'hex-prefix',
    'fuse-raw-input', 'wide-raw-input', 'reset-config-button', 'voltage-readback',
  ]],
  ['components/task/DeviceActionSummary.vue', [
    'rail-identity', 'rail-identity-label', 'rail-signature', 'rail-signature-value', 'rail-voltage',
    'rail-memory-grid', 'rail-memory-card', 'rail-memory-name', 'rail-memory-capacity',
    'rail-fuse-summary', 'identity-override-warning',
  ]],
  ['components/task/FirmwareDropzone.vue', [
    'firmware-drop-row', 'firmware-combined-slots', 'firmware-dual-slots', 'firmware-region-slot',
    'firmware-slot-copy', 'firmware-smart-drop', 'firmware-smart-copy', 'firmware-primary-files',
    'firmware-primary-file', 'firmware-file-actions', 'firmware-preview-button',
    'firmware-unavailable-source', 'firmware-warning', 'upload-symbol',
  ]],
  ['components/task/ProgrammingSetup.vue', [
    'compact-headings', 'work-section', 'section-title-with-help', 'target-section',
    'target-section-heading', 'target-form', 'target-interface-controls', 'target-facts', 'target-specs',
    'protocol-segment', 'firmware-package', 'firmware-section-heading', 'firmware-section-actions',
    'firmware-rolling-switch', 'eeprom-preserve-control', 'advanced-link', 'config-byte-controls',
    'config-byte-field', 'config-byte-input', 'switch-with-label',
  ]],
  ['components/task/TargetConnectionButton.vue', [
    'target-connect-button',
  ]],
  ['views/OfflineConfigView.vue', [
    'offline-rolling-details', 'offline-rolling-summary',
  ]],
  ['views/OfflineView.vue', [
    'offline-page', 'offline-layout', 'task-list-hidden', 'offline-header-actions', 'offline-editor-shell',
    'offline-empty-state', 'title-', 'program-counter-summary', 'program-counter-track',
    'task-identity-label', 'task-mode-switch', 'task-mode-confirm-content', 'task-panel-toggle',
    'task-save-state', 'at-limit', 'eyebrow', 'erase-confirm-skip', 'rolling-conflict-summary',
  ]],
  ['views/PowerView.vue', [
    'power-voltage-control', 'power-voltage-input',
  ]],
  ['views/RollingCodeView.vue', [
    'rolling-form-panel', 'rolling-preview-panel', 'rolling-profile-header', 'rolling-profile-fields',
    'rolling-task-display', 'rolling-task-empty', 'rolling-grid', 'rolling-grid-two', 'rolling-grid-four',
    'rolling-sequence-heading', 'rolling-failure-policy', 'rolling-text-grid', 'rolling-address-field',
    'rolling-address-label', 'rolling-memory-address-row', 'rolling-encoding-tabs', 'rolling-form-status',
    'rolling-stats', 'rolling-preview-list', 'rolling-target-summary', 'rolling-instance-note',
    'number-prefix',
  ]],
  ['views/SettingsView.vue', [
    'settings-stack', 'autosave-note',
  ]],
]

const SOURCES = fileURLToPath(new URL('../', import.meta.url))

/** The class names a component's template writes, static or bound, as one searchable text. */
function templateOf(file: string): string {
  const text = readFileSync(`${SOURCES}${file}`, 'utf8')
  const end = text.lastIndexOf('</template>')
  return text.slice(text.indexOf('<template>'), end < 0 ? undefined : end)
}

describe('the class names shared with the style sheet', () => {
  it.each(CLASS_NAMES)('%s carries its class names', (file, names) => {
    const template = templateOf(file)
    const missing = names.filter((name) => {
      const escaped = name.replace(/[-]/g, '\\-')
      const pattern = new RegExp(`(?<![\\w-])${escaped}${name.endsWith('-') ? '[\\w-]' : '(?![\\w-])'}`)
      return !pattern.test(template)
    })
    expect(missing).toEqual([])
  })
})
