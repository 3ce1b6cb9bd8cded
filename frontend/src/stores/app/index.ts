import { defineStore } from 'pinia'
import { chips } from '@/utils/chips'
import { createCalibrationModule } from './calibrationModule'
import { createChipModule } from './chipModule'
import { createConnectionModule } from './connectionModule'
import type { AppContext } from './context'
import { createDockModule } from './dockModule'
import { createFirmwarePackageModule } from './firmwarePackageModule'
import { createHistoryModule } from './historyModule'
import { createLogModule } from './logModule'
import { createOfflineModule } from './offlineModule'
import { createPendingReadBackModule } from './pendingReadBackModule'
import { createSettingsModule } from './settingsModule'
import { createStartupModule } from './startupModule'
import { createTargetOperationsModule } from './targetOperationsModule'
import { createTaskActionsModule } from './taskActionsModule'
import { createTaskModule } from './taskModule'
import type { TaskPageContext } from './taskPageContext'

/**
 * The application store "app": one closure over the members of every domain module. State
 * modules come first; modules that only act on other domains' members follow.
 */
export const useAppStore = defineStore('app', () => {
  const ctx = {} as TaskPageContext
  const app = ctx as unknown as AppContext
  Object.assign(ctx, createSettingsModule(app))
  Object.assign(ctx, createLogModule(app))
  Object.assign(ctx, createTargetOperationsModule(ctx))
  Object.assign(ctx, createFirmwarePackageModule(ctx))
  Object.assign(ctx, createOfflineModule(ctx))
  Object.assign(ctx, createTaskModule(app))
  Object.assign(ctx, createConnectionModule(app))
  // The chip module watches the connected programmer, so it follows the connection module.
  Object.assign(ctx, createChipModule(ctx))
  Object.assign(ctx, createTaskActionsModule(ctx))
  // The supply calibration of the connected programmer.
  Object.assign(ctx, createCalibrationModule(ctx))
  // Reading back the place of a pending rolling code, for its recovery dialog.
  Object.assign(ctx, createPendingReadBackModule(ctx))
  Object.assign(ctx, createHistoryModule(app))
  Object.assign(ctx, createDockModule(app))
  Object.assign(ctx, createStartupModule(app))
  return { ...ctx, chips }
})

export type AppStore = ReturnType<typeof useAppStore>
