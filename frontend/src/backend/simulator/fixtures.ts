import type { HandlerConfig, OfflinePackage, ProgrammerDevice } from '@/backend/records'
import { translateLiteral } from '@/i18n'

/** The three simulated programmers, all available at start. */
export function simulatedProgrammers(): ProgrammerDevice[] {
  return [
    {
      id: 'CV-COM-01', name: 'Pelk Programmer Pro', transport: 'serial', state: 'available', vid: '1A86', pid: '7523',
      serialNumber: 'CV24081001', firmwareVersion: '2.4.1', port: 'COM5', baudRate: 115200, vppVoltage: 12,
    },
    {
      id: 'CV-HID-02', name: 'Pelk Programmer Mini', transport: 'hid', state: 'available', vid: '1209', pid: 'C0A2',
      serialNumber: 'CV24071418', firmwareVersion: '2.3.8', vppVoltage: 12,
    },
    {
      id: 'CV-USB-03', name: 'Pelk Programmer Pro', transport: 'winusb', state: 'available', vid: '1209', pid: 'C0A3',
      serialNumber: 'CV25010206', firmwareVersion: '2.4.1', vppVoltage: 12,
    },
  ]
}

/** The package the simulated programmer holds at start. */
export function initialOfflinePackage(): OfflinePackage {
  return {
    index: 1,
    arch: 0,
    deviceIndex: 0,
    deviceName: 'PELK6F346',
    packets: 12,
    size: 28416,
    flashAddress: 0,
    crc32: '8F2C7A91',
    itemId: '260908120000',
    itemDesc: translateLiteral('主控板量产'),
    active: true,
    chipId: 'pelk6f346',
    rollingStatus: { reservedCount: 0, successCount: 0, remainingCount: 0, configuration: null, metadataCrc: 0 },
  }
}

export function initialHandlerConfig(): HandlerConfig {
  return { sotLevel: 0, eotLevel: 0, busyLevel: 0, passLevel: 1, ngLevel: 1, delayMsBinToEot: 100, delayMsMinTestTime: 100 }
}

export { APP_VERSION as APPLICATION_VERSION } from '@/appVersion'
