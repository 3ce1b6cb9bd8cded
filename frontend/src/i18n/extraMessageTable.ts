import type { BackendMessageEntry } from './backendMessageTable'

/**
 * Messages of this back end beyond the main table. They follow it, so its entries win
 * every tie.
 *
 * Most are the Linux back end's own: devices are found through udev, serial ports are
 * device paths such as "/dev/ttyACM0", and access to the programmer comes from a udev rule
 * installed through pkexec instead of a WinUSB driver. The rest are checks that this back
 * end makes on top of the usual ones.
 */
export const ExtraMessageTable: readonly BackendMessageEntry[] = [
  // Device discovery and access.
  ['无法枚举 USB 设备：{0}', 'Unable to enumerate USB devices: {0}'],
  ['没有访问 {0} 的权限，请在设置中安装 udev 规则后重新连接烧录器', 'No permission to access {0}. Install the udev rule in Settings and reconnect the programmer'],
  ['Handler 配置仅支持串口、HID 或 WinUSB', 'Handler configuration supports serial, HID or WinUSB only'],
  ['PelkB Chip ID 读取仅支持串口、HID 或 WinUSB', 'PelkB Chip ID reading supports serial, HID or WinUSB only'],
  ['固件升级仅支持 WinUSB 接口', 'Firmware upgrade supports the WinUSB interface only'],

  // The explanation of a moved offline rolling-code address, as shown without its error code.
  ['离线滚码地址与烧录器中保存的地址不同，请确认修改；原号段和计数将保留。', 'The offline rolling-code address differs from the one stored in the programmer. Confirm the change; the range and counts are retained.'],

  // The file types of the firmware dialog.
  ['固件文件', 'Firmware files'],
  ['所有文件', 'All files'],

  // The block count of a programmer firmware file, counted as English counts.
  ['{0} 块', '{0} blocks'],
  ['1 块', '1 block'],

  // udev rule installation.
  ['未找到内置 udev 规则 60-pelk-programmer.rules', 'The bundled udev rule 60-pelk-programmer.rules was not found'],
  ['未找到 pkexec，无法请求管理员权限', 'pkexec was not found; administrator permission cannot be requested'],
  ['已取消管理员授权，udev 规则未安装', 'Administrator authorization was cancelled; the udev rule was not installed'],
  ['重新加载 udev 规则失败：{0}', 'Failed to reload udev rules: {0}'],
  ['无法写入 udev 规则到 {0}', 'Unable to write the udev rule to {0}'],

  // Checks of our own: an STK500v2 frame body never exceeds its 16-bit length field.
  ['STK500v2 消息体过长：{0} 字节，最多 65535 字节', 'STK500v2 message body too long: {0} bytes, at most 65535 bytes'],

  // A stock avrdude as the runtime's tool: what it lacks is refused, what it ignored fails.
  ['当前 AVRDUDE 是标准版本，不支持 {0}；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时', 'The installed programming engine is a stock build and does not support {0}; this feature needs the Pelk Programmer\'s own programming-engine runtime'],
  ['当前 AVRDUDE 是标准版本：烧录器型号未知；烧录器供电、复位保持、离线任务和 PelkB 器件需要 Pelk Programmer 配套的 AVRDUDE 运行时', 'The installed programming engine is a stock build: the programmer model is unknown; programmer supply, reset hold, offline tasks and PelkB devices need the Pelk Programmer\'s own programming-engine runtime'],
  ['当前 AVRDUDE 忽略了烧录器扩展参数（-x），请求的供电、复位或离线设置未生效；此功能需要 Pelk Programmer 配套的 AVRDUDE 运行时', 'The programming engine ignored the programmer\'s extended parameters (-x); the requested supply, reset or offline settings did not take effect. This feature needs the Pelk Programmer\'s own programming-engine runtime'],
  ['烧录器 SIGN_ON 应答无效', 'Invalid programmer SIGN_ON response'],
  ['烧录器未返回目标端 VDD 实测值', 'The programmer returned no measured target VDD'],
  // A target that answers a signature of all zeros or all ones: a chip seated wrongly.
  ['读到的器件签名无效（全 0 或全 1），目标器件可能未放好或接触不良，请检查器件的放置方向、接线和供电后重试。', 'The device signature read is invalid (all zeros or all ones): the target device may be seated wrongly or badly connected. Check its orientation, wiring and supply, then try again.'],
  // The first difference a failed verify names (avrdude 7.x), before the verification sentence.
  ['地址 0x{0}：器件 0x{1}，固件 0x{2}。{3}', 'Address 0x{0}: device 0x{1}, firmware 0x{2}. {3}'],
  ['{0} 地址 0x{1}：器件 0x{2}，固件 0x{3}。{4}', '{0} address 0x{1}: device 0x{2}, firmware 0x{3}. {4}'],
  ['{0} 地址 0x{1}。{2}', '{0} address 0x{1}. {2}'],
  ['地址 0x{0}。{1}', 'Address 0x{0}. {1}'],
  ['校验区域 {0}：{1}', 'Verified region {0}: {1}'],

  // A damaged voltage-calibration file is kept aside, so that a new calibration can be saved.
  ['电压拟合文件损坏：{0}，已另存为 {1}', 'The voltage-calibration file is corrupt: {0}; it was kept as {1}'],
  ['无法定位电压拟合目录：应用尚未启动', 'The voltage-calibration folder cannot be found: the application has not started yet'],
  ['无法定位应用数据目录：应用尚未启动', 'The application data folder cannot be found: the application has not started yet'],
  ['无法定位更新缓存目录：应用尚未启动', 'The update cache folder cannot be found: the application has not started yet'],

  // An update package's id and version name one plain file inside the update cache.
  ['更新包 id 或版本不能作为缓存文件名', 'The update package id or version cannot name a file in the update cache'],

  // The debug console's file buttons and row grips.
  ['选择文件', 'Choose a file'],
  ['拖动排序', 'Drag to reorder'],

  // The front end's own log lines: the start of an action with the chip it runs on.
  ['开始擦除 {0}', 'Erase started: {0}'],
  ['开始校验 {0}', 'Verification started: {0}'],
  ['开始烧录 {0}', 'Programming started: {0}'],
  // A count of one, where English has no plural.
  ['发现 1 个烧录器接口', 'Found 1 programmer interface'],
  // Exports say where the file went.
  ['{0} 已导出到 {1}', '{0} exported to {1}'],
  ['器件数据已保存为统一 HEX：{0}', 'Device data saved as unified HEX: {0}'],

  // Bounds of what a request or a store may hold, and the firmware files and offline packages
  // that are refused by name.
  ['HEX 固件文件过大，最多 {0} 字节', 'The HEX firmware file is too large; at most {0} bytes'],
  ['同一存储区不能重复：{0}', 'A request may name a memory region only once: {0}'],
  ['滚码状态超过 16 MB 限制，未保存', 'The rolling-code state exceeds the 16 MB limit and was not saved'],
  ['滚码配置 {0} 过长，最多 {1} 个字符', 'The rolling-code profile\'s {0} is too long; at most {1} characters'],
  ['离线项目存储超过 16 MB 限制，未保存', 'The offline projects exceed the 16 MB limit and were not saved'],
  ['离线项目 {0} 过长，最多 {1} 个字符', 'The offline project\'s {0} is too long; at most {1} characters'],
  ['任务存储超过 16 MB 限制，未保存', 'The tasks exceed the 16 MB limit and were not saved'],
  ['任务 {0} 过长，最多 {1} 个字符', 'The task\'s {0} is too long; at most {1} characters'],
  ['离线项目 {0} 过多，最多 {1} 项', 'The offline project has too many {0}; at most {1}'],
  ['任务 {0} 过多，最多 {1} 项', 'The task has too many {0}; at most {1}'],
  ['烧录器中没有已保存的离线包', 'The programmer holds no stored offline package'],
  ['烧录器中没有索引为 {0} 的离线包', 'The programmer holds no offline package with index {0}'],

  // Device road: a programmer that goes away or stops answering is not waited for, and a hung
  // tool is stopped so that it cannot hold every synchronous command behind it.
  ['烧录器在操作过程中断开连接，芯片可能只写入了一部分', 'The programmer was disconnected during the operation; the chip may be partly written'],
  ['烧录器 {0} 秒无响应，操作已停止，芯片可能只写入了一部分', 'The programmer did not respond for {0} seconds; the operation was stopped and the chip may be partly written'],
  ['烧录器在操作过程中断开连接，芯片未被写入', 'The programmer was disconnected during the operation; the chip was not written'],
  ['烧录器 {0} 秒无响应，操作已停止，芯片未被写入', 'The programmer did not respond for {0} seconds; the operation was stopped and the chip was not written'],
  ['读取烧录器信息超时（{0} 秒）', 'Reading the programmer information timed out ({0} seconds)'],
  ['烧录器已断开，AVRDUDE 已停止', 'The programmer was disconnected; the programming engine was stopped'],
  ['AVRDUDE 长时间无进展，已停止', 'The programming engine made no progress for too long and was stopped'],
  ['探测烧录器超时（{0} 秒）', 'Probing the programmer timed out ({0} seconds)'],
  ['烧录器命令 {0} 超时（{1} 秒）', 'Programmer command {0} timed out ({1} seconds)'],
  ['设备操作正在运行，本次检查未比较烧录器固件版本', 'A device operation is running; this check did not compare the programmer firmware version'],
  // The page's side: a scan that misses the connected programmer, closing the window while an
  // operation runs, reading back the place of a pending rolling code.
  ['烧录器 {0} 已不在设备列表中，连接已断开', 'Programmer {0} is no longer listed; it has been disconnected'],
  ['烧录器 {0} 已断开或被拔出，连接已结束', 'Programmer {0} was disconnected or unplugged; the connection has ended'],
  ['烧录器断开通知监听失败：{0}', 'Failed to listen for programmer disconnection notices: {0}'],
  ['无法启动烧录器连接监视线程：{0}', 'Unable to start the programmer connection watch thread: {0}'],
  ['设备操作正在运行', 'A device operation is running'],
  ['设备操作', 'Device operation'],
  ['窗口关闭前，请选择如何处理正在运行的设备操作。', 'Choose what happens to the running device operation before the window closes.'],
  ['操作结束后将关闭窗口', 'The window will close when the operation ends'],
  ['取消操作并关闭', 'Cancel and close'],
  ['完成后关闭', 'Close when it ends'],
  ['继续操作', 'Keep working'],
  ['设备操作已结束', 'The device operation has ended'],
  ['现在可以关闭窗口，也可以留下继续工作。', 'The window can close now, or stay open to keep working.'],
  ['正在关闭窗口', 'Closing the window'],
  ['暂不关闭', 'Stay'],
  ['立即关闭', 'Close now'],
  ['窗口关闭请求监听失败：{0}', 'Failed to listen for window close requests: {0}'],
  ['读回芯片确认', 'Read the chip back'],
  ['正在读回芯片', 'Reading the chip back'],
  ['读回', 'Read back'],
  ['芯片中已是该滚码，可计为使用', 'The chip holds this code; it can be counted as used'],
  ['该位置仍为擦除值，滚码未写入', 'The place still reads erased; the code was not written'],
  ['该位置的数据与该滚码不同', 'The place holds data other than this code'],
  ['目标器件与未决滚码的型号不一致', 'The target device is not the model of the pending rolling code'],
  ['读回的数据未覆盖滚码位置', 'The data read back does not cover the place of the rolling code'],
  ['滚码位置读回 {0}：芯片中已是该滚码，可计为使用', 'Rolling-code place read back {0}: the chip holds this code; it can be counted as used'],
  ['滚码位置读回 {0}：该位置仍为擦除值，滚码未写入', 'Rolling-code place read back {0}: the place still reads erased; the code was not written'],
  ['滚码位置读回 {0}：该位置的数据与该滚码不同', 'Rolling-code place read back {0}: the place holds data other than this code'],
  ['读回滚码位置失败：{0}', 'Failed to read back the rolling-code place: {0}'],
]
