import type { PageFile } from '@/backend/backendInterface'
import type { ProgrammerFirmwarePackage } from '@/backend/records'
import { sha256Hex } from '@/utils/codecs'
import { parseIntelHex } from '@/utils/intelHex'
import { addressText, simulatorError } from './messages'

/** The programmer's application area: from 0x0800C000 to below 0x08080000. */
const APPLICATION_START = 0x0800c000
const APPLICATION_END = 0x08080000
const BIN_CAPACITY = 0x74000
const BLOCK_GAP = 1024

interface ProgrammerImage {
  addresses: number[]
  size: number
  blockCount: number
}

function binImage(bytes: Uint8Array): ProgrammerImage {
  const length = bytes.length + (bytes.length % 2)
  if (length > BIN_CAPACITY) throw simulatorError('固件超过烧录器应用区容量')
  return { addresses: [APPLICATION_START, APPLICATION_START + length - 1], size: length, blockCount: 1 }
}

function hexImage(bytes: Uint8Array): ProgrammerImage {
  const image = parseIntelHex(bytes)
  const raw = [...image.keys()].sort((a, b) => a - b)
  if (raw.length === 0) throw simulatorError('Intel HEX 中没有有效数据')
  const absolute = raw.some((address) => address > 0xffff)
  const addresses = absolute ? raw : raw.map((address) => address + APPLICATION_START)
  const outside = addresses.find((address) => address < APPLICATION_START || address >= APPLICATION_END)
  if (outside !== undefined) throw simulatorError('HEX 地址 0x{0} 超出烧录器应用区', addressText(outside))
  let size = 0
  let blockCount = 0
  let blockStart = addresses[0] ?? 0
  addresses.forEach((address, index) => {
    const next = addresses[index + 1]
    if (next === undefined || next - address > BLOCK_GAP) {
      size += address - blockStart + 1
      blockCount += 1
      if (next !== undefined) blockStart = next
    }
  })
  return { addresses, size, blockCount }
}

/** A local programmer firmware file checked as the programmer's bootloader would take it. */
export async function inspectProgrammerImage(file: PageFile): Promise<ProgrammerFirmwarePackage> {
  const format = (file.name.includes('.') ? file.name.slice(file.name.lastIndexOf('.') + 1) : '').toUpperCase()
  if (format !== 'BIN' && format !== 'HEX') throw simulatorError('固件必须是 .bin 或 .hex 文件')
  const bytes = new Uint8Array(await file.arrayBuffer())
  if (bytes.length === 0) throw simulatorError('固件文件为空')
  const image = format === 'BIN' ? binImage(bytes) : hexImage(bytes)
  return {
    updateId: `browser-local:${file.name}:${file.size}:${file.lastModified}`,
    name: file.name,
    format,
    size: image.size,
    sha256: await sha256Hex(bytes),
    startAddress: image.addresses[0] ?? APPLICATION_START,
    endAddress: image.addresses[image.addresses.length - 1] ?? APPLICATION_START,
    blockCount: image.blockCount,
    target: 'STM32F103VET6',
    bootloader: 'STK500v2',
    transport: 'winusb',
    verified: true,
    warning: '浏览器模拟模式不会写入真实设备。',
  }
}
