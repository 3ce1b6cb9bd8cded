/**
 * Intel HEX reading and writing over address maps (byte address → byte value).
 * The reader's failures are bare codes; the message table turns them into user texts.
 */

export type AddressMap = Map<number, number>

const MAX_ADDRESS = 0xffffffff

function fail(code: string): never {
  throw new Error(code)
}

function recordBytes(line: string): number[] {
  const bytes: number[] = []
  for (let index = 1; index < line.length; index += 2) bytes.push(Number.parseInt(line.slice(index, index + 2), 16))
  return bytes
}

function checkRecordShape(type: number, count: number, offset: number): void {
  const valid = type === 0x01 ? count === 0 && offset === 0
    : type === 0x02 || type === 0x04 ? count === 2
      : type === 0x03 || type === 0x05 ? count === 4
        : true
  if (!valid) fail('INVALID_INTEL_HEX_RECORD')
}

/** The address map of an Intel HEX file; fails with an INVALID_INTEL_HEX code. */
export function parseIntelHex(file: Uint8Array): AddressMap {
  const text = new TextDecoder().decode(file)
  const image: AddressMap = new Map()
  let base = 0
  let ended = false
  for (const rawLine of text.split(/\r?\n/)) {
    const line = rawLine.trim()
    if (line === '') continue
    if (ended) fail('INVALID_INTEL_HEX_TRAILING_DATA')
    if (line.length < 11 || !/^:[0-9A-Fa-f]+$/.test(line)) fail('INVALID_INTEL_HEX')
    const count = Number.parseInt(line.slice(1, 3), 16)
    const offset = Number.parseInt(line.slice(3, 7), 16)
    const type = Number.parseInt(line.slice(7, 9), 16)
    if (line.length !== 11 + 2 * count) fail('INVALID_INTEL_HEX_LENGTH')
    checkRecordShape(type, count, offset)
    const bytes = recordBytes(line)
    if (bytes.reduce((sum, byte) => sum + byte, 0) % 256 !== 0) fail('INVALID_INTEL_HEX_CHECKSUM')
    const data = bytes.slice(4, 4 + count)
    if (type === 0x00) storeData(image, base + offset, data)
    else if (type === 0x02) base = ((data[0] ?? 0) * 256 + (data[1] ?? 0)) * 16
    else if (type === 0x04) base = ((data[0] ?? 0) * 256 + (data[1] ?? 0)) * 65536
    else if (type === 0x01) ended = true
  }
  if (!ended) fail('INVALID_INTEL_HEX_EOF')
  return image
}

function storeData(image: AddressMap, start: number, data: readonly number[]): void {
  // Addresses never wrap: a record that runs past the 32-bit address space is refused.
  if (start + data.length - 1 > MAX_ADDRESS) fail('INVALID_INTEL_HEX_RECORD')
  data.forEach((byte, index) => {
    const address = start + index
    const held = image.get(address)
    if (held !== undefined && held !== byte) fail('INVALID_INTEL_HEX_CONFLICT')
    image.set(address, byte)
  })
}

function record(type: number, offset: number, data: readonly number[]): string {
  const bytes = [data.length, (offset >> 8) & 0xff, offset & 0xff, type, ...data]
  const checksum = (256 - (bytes.reduce((sum, byte) => sum + byte, 0) % 256)) % 256
  return ':' + [...bytes, checksum].map((byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join('')
}

/** Intel HEX text of an address map: extended linear address records, 16-byte data records. */
export function writeIntelHex(image: ReadonlyMap<number, number>): string {
  const addresses = [...image.keys()].sort((a, b) => a - b)
  const lines: string[] = []
  let upper = 0
  let index = 0
  while (index < addresses.length) {
    const start = addresses[index] ?? 0
    const segment = Math.floor(start / 65536)
    if (segment !== upper) {
      lines.push(record(0x04, 0, [(segment >> 8) & 0xff, segment & 0xff]))
      upper = segment
    }
    const data: number[] = []
    while (index < addresses.length && data.length < 16) {
      const address = addresses[index] ?? 0
      if (address !== start + data.length || Math.floor(address / 65536) !== segment) break
      data.push(image.get(address) ?? 0)
      index += 1
    }
    lines.push(record(0x00, start % 65536, data))
  }
  lines.push(':00000001FF')
  return lines.join('\n') + '\n'
}
