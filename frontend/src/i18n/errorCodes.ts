/**
 * Error codes that the back end or the front-end utilities return bare, with the Chinese
 * message shown for each. Every message is a key of the message table, whose English text
 * is used for English.
 */
export const errorCodeMessages: Readonly<Record<string, string>> = {
  UNSUPPORTED_FILE: '不支持的固件文件格式，请选择 HEX、EEP、BIN 或 ELF',
  CONFIG_REQUIRES_HEX: '配置文件必须使用 Intel HEX 格式',
  EMPTY_FIRMWARE_REGION: '所选存储区域没有有效固件数据',
  EMPTY_FIRMWARE_PACKAGE: '固件文件中没有有效数据',
  PIC_FLASH_REGION_MISSING: 'PelkB Flash 区域定义缺失',
  INVALID_INTEL_HEX: 'Intel HEX 记录格式无效',
  INVALID_INTEL_HEX_TRAILING_DATA: 'Intel HEX 在结束记录后仍包含数据',
  INVALID_INTEL_HEX_LENGTH: 'Intel HEX 记录长度无效',
  INVALID_INTEL_HEX_RECORD: 'Intel HEX 记录类型或长度无效',
  INVALID_INTEL_HEX_CHECKSUM: 'Intel HEX 校验和错误',
  INVALID_INTEL_HEX_CONFLICT: 'Intel HEX 包含地址冲突数据',
  INVALID_INTEL_HEX_EOF: 'Intel HEX 缺少有效的结束记录',
  CANCELLED: '操作已取消',
  UPDATE_CANCELLED: '更新已取消',
  ROLLING_CODE_RESET_REQUIRED: '滚码序列已变化，请确认是否重置计数',
  REAL_DEVICE_ENUMERATION_UNSUPPORTED: '当前系统不支持枚举真实烧录器',
  PROGRAMMER_FIRMWARE_UPDATE_NOT_AVAILABLE: '当前环境不支持烧录器固件升级',
  'Device not found': '未找到烧录器',
}
