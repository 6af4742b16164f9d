// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "language.h"

#include "config.h"

namespace language {

namespace {

// Both tables hold the same keys; a key is an identifier, not always its English text.
const std::vector<std::pair<const char*, const char*>>& en_rows() {
    // Built on the first call and kept until the program ends; C++ makes that first initialisation
    // safe even if two threads arrive together. The pairs hold bare pointers to string literals,
    // so nothing here is copied or freed. The second string is what the user sees and may differ
    // from the key: "Serial Port" shows as "Port Select" and "Timeout" as "Timeout(s)". A text can
    // therefore be reworded freely, while changing a key breaks every tr() call that still passes
    // the old one.
    static const std::vector<std::pair<const char*, const char*>> rows = {
        {"OK", "OK"},
        {"Cancel", "Cancel"},
        {"Custom", "Custom"},
        {"Open", "Open"},
        {"Close", "Close"},
        {"Save Data", "Save Data"},
        {"Clear Recv", "Clear Recv"},
        {"Hex Recv", "Hex"},
        {"Auto Save", "Auto Save"},
        {"Time Stamp", "Time Stamp"},
        {"Level Reversal", "Reversal"},
        {"Line Break", "Line Break"},
        {"Serial Port", "Port Select"},
        {"Baud Rate", "Baud Rate"},
        {"Stop Bits", "Stop Bits"},
        {"Data Bits", "Data Bits"},
        {"Parity", "Parity"},
        {"Operation", "Operation"},
        {"Tips", "Tips"},
        {"Successfully Save Data", "Successfully Save Data!"},
        {"Open the folder", "Open the folder"},
        {"Custom Baud Rate", "Custom Baud Rate"},
        {"Shell", "Shell"},
        {"Settings", "Settings"},
        {"Now", "Now"},
        {"Restore Default", "Restore Default"},
        {"Language", "Language"},
        {"Theme", "Theme"},
        {"Send", "Send"},
        {"Clear Send", "Clear Send"},
        {"Timing Send", "Timing Send"},
        {"Hex Send", "Hex Send"},
        {"Send New Line", "Send New Line"},
        {"Content", "Content"},
        {"Remarks", "Remarks"},
        {"Add New Line", "Add New Line"},
        {"Send Interval", "Send Interval"},
        {"Send Selected", "Send Selected"},
        {"Clear All", "Clear All"},
        {"Clear Selected", "Clear Selected"},
        {"Open File", "Open File"},
        {"Send Mode", "Send Mode"},
        {"Retry Times", "Retry Times"},
        {"Timeout", "Timeout(s)"},
        {"Standard", "Standard"},
        {"Multiple", "Multiple"},
        {"File", "File"},
        {"Encoding", "Encoding Format"},
        {"Unlimited", "Unlimited"},
        {"CheckUtils", "CheckUtils"},
        {"Checksum", "Checksum"},
        {"CRC", "CRC"},
        {"MD5", "MD5"},
        {"Check File", "Check File"},
        {"Hex", "Hex"},
        {"Ascii", "Ascii"},
        {"Hex Tips", "The input data is hexadecimal, for example: 31 32 33 34"},
        {"Ascii Tips", "The input data is an ascii string, for example: 1234"},
        {"Calc", "Calc"},
        {"Clear", "Clear"},
        {"Copy", "Copy"},
        {"Verified data", "Verified data"},
        {"crc_width", "WIDTH"},
        {"crc_poly", "POLY"},
        {"crc_init", "INIT"},
        {"crc_xorout", "XOROUT"},
        {"crc_refin", "REFIN"},
        {"crc_refout", "REFOUT"},
        {"Result", "Result:"},
        {"Custom CRC", "Custom CRC"},
        {"Font", "Font"},
        {"Font Size", "Font Size"},
        {"Recv Buffer Max Bytes", "Recv Buffer Max Bytes"},
        {"Minimize to tray", "Minimize to tray"},
        {"Exit", "Exit"},
        {"close_tips", "When clicking the close button"},
        {"Show", "Show"},
        {"hide", "The program has been hidden in the tray"},
        {"Saving data", "Saving data"},
        {"Window Top", "Window Top"},
        {"PlotUtil", "PlotUtil"},
        {"Start", "Start"},
        {"Add Lines", "Add Lines"},
        {"Save Config", "Save Config"},
        {"Load Config", "Load Config"},
        {"Stop", "Stop"},
        {"Fixed XRange", "Fixed XRange"},
        {"config_write_failed", "Settings cannot be saved, changes will be lost: %1"},
    };
    // The reference stays valid after the return because the vector is static. build() walks it to
    // fill the English table.
    return rows;
}

// The Chinese side of the keys in en_rows(), kept as a separate list, so the compiler can't notice
// a key that stands in one list and not in the other. tr() would then give an empty string in the
// language that lacks it. Add, rename or remove a key in both functions at once.
const std::vector<std::pair<const char*, const char*>>& cn_rows() {
    // The Chinese texts are often narrower than the English ones. "Open" and "Close" speak of
    // opening and closing the serial port, "File" of sending a file, and "Now" of the current
    // time. An existing key whose English happens to fit a new place may thus read wrongly in
    // Chinese; give such a place a key of its own. A marker such as %1 in "config_write_failed"
    // has to stand in both languages, since the caller fills in whichever text it gets.
    static const std::vector<std::pair<const char*, const char*>> rows = {
        {"OK", "确认"},
        {"Cancel", "返回"},
        {"Custom", "自定义"},
        {"Open", "打开串口"},
        {"Close", "关闭串口"},
        {"Save Data", "保存数据"},
        {"Clear Recv", "清除接收"},
        {"Hex Recv", "16进制"},
        {"Auto Save", "自动保存"},
        {"Time Stamp", "时间戳"},
        {"Level Reversal", "电平反转"},
        {"Line Break", "换行符"},
        {"Serial Port", "串口选择"},
        {"Baud Rate", "波特率"},
        {"Stop Bits", "停止位"},
        {"Data Bits", "数据位"},
        {"Parity", "检验位"},
        {"Operation", "串口操作"},
        {"Tips", "提示"},
        {"Successfully Save Data", "数据保存成功!"},
        {"Open the folder", "打开所在文件夹"},
        {"Custom Baud Rate", "自定义波特率"},
        {"Shell", "Shell"},
        {"Settings", "设置"},
        {"Now", "当前时间"},
        {"Restore Default", "恢复默认"},
        {"Language", "语言"},
        {"Theme", "主题"},
        {"Send", "发送"},
        {"Clear Send", "清除发送"},
        {"Timing Send", "定时发送"},
        {"Hex Send", "16进制发送"},
        {"Send New Line", "发送新行"},
        {"Content", "内容"},
        {"Remarks", "备注"},
        {"Add New Line", "添加新行"},
        {"Send Interval", "发送间隔"},
        {"Send Selected", "发送选中"},
        {"Clear All", "清除全部内容"},
        {"Clear Selected", "清除选中内容"},
        {"Open File", "打开文件"},
        {"Send Mode", "发送模式"},
        {"Retry Times", "重试次数"},
        {"Timeout", "超时时间(s)"},
        {"Standard", "标准发送"},
        {"Multiple", "多条发送"},
        {"File", "文件发送"},
        {"Encoding", "编码格式"},
        {"Unlimited", "无限制"},
        {"CheckUtils", "校验工具"},
        {"Checksum", "累加和"},
        {"CRC", "CRC"},
        {"MD5", "MD5"},
        {"Check File", "校验文件"},
        {"Hex", "Hex"},
        {"Ascii", "Ascii"},
        {"Hex Tips", "输入的数据为16进制，例如: 31 32 33 34"},
        {"Ascii Tips", "输入的数据为ascii字符串，例如: 1234"},
        {"Calc", "计算"},
        {"Clear", "清空"},
        {"Copy", "复制"},
        {"Verified data", "需要校验的数据"},
        {"crc_width", "宽度"},
        {"crc_poly", "多项式"},
        {"crc_init", "初值"},
        {"crc_xorout", "结果异或值"},
        {"crc_refin", "输入数据反转"},
        {"crc_refout", "输出数据反转"},
        {"Result", "结果:"},
        {"Custom CRC", "自定义 CRC"},
        {"Font", "字体"},
        {"Font Size", "字体大小"},
        {"Recv Buffer Max Bytes", "接收缓冲区大小"},
        {"Minimize to tray", "最小化到托盘"},
        {"Exit", "退出"},
        {"close_tips", "点击关闭按钮时"},
        {"Show", "显示"},
        {"hide", "程序已隐藏到托盘"},
        {"Saving data", "保存中"},
        {"Window Top", "窗口置顶"},
        {"PlotUtil", "曲线绘制"},
        {"Start", "启动"},
        {"Add Lines", "添加曲线"},
        {"Save Config", "保存配置"},
        {"Load Config", "载入配置"},
        {"Stop", "停止"},
        {"Fixed XRange", "固定X轴"},
        {"config_write_failed", "设置无法保存，更改将会丢失: %1"},
    };
    // As with en_rows(), the vector outlives the call, so handing out a reference avoids copying
    // the list.
    return rows;
}

// Texts of the features added after the first release, both languages side by side so that
// neither can be missing: key, English, Chinese.
struct AddedText {
    // The lookup string, the same for both languages. Matching is exact, including case: "break"
    // names a line error in the status bar and "Break" the button, and they are two separate rows.
    // Likewise "parity" here doesn't collide with "Parity" in the base lists.
    const char* key;
    // The column build() reads when it is handed &AddedText::en.
    const char* en;
    // The column build() reads when it is handed &AddedText::cn. A row written with two strings
    // instead of three still compiles: the language sets this last pointer to null,
    // QString::fromUtf8 turns null into an empty string, and the text is blank in Chinese alone.
    // Always write all three.
    const char* cn;
};
// The one source for three readers: build() takes the English column or the Chinese one from it,
// and added_keys() takes the keys. A new row therefore reaches both tables and the key list
// without any other edit in this file.
const std::vector<AddedText>& added_rows() {
    // Neighbouring string literals with no comma between them join into one, which is how the long
    // texts are split over several lines. A comma lost between two columns joins them just as
    // silently and shifts the row. The markers %1, %2 and so on are numbered, so a translation may
    // reorder them: "Plot value outside" has %1 first in English and %2 first in Chinese. Both
    // columns must use the same set with the same meaning. Texts that end in \n carry their own
    // line end, so keep it in both.
    static const std::vector<AddedText> rows = {
        // Port side bar
        {"Reconnect", "Reconnect", "自动重连"},
        {"Reconnect tip", "Reopen the port when the device comes back after an unplug",
         "设备拔出后重新出现时自动重新打开串口"},
        {"Waiting", "Waiting...", "等待设备..."},
        {"Waiting tip", "The device is gone; the port opens again when it comes back. Click to stop waiting.",
         "设备已断开，重新出现时串口将自动打开。点击停止等待。"},
        {"Device lost", "device lost", "设备断开"},
        {"Device back", "device back", "设备恢复"},
        {"Permission hint",
         "The device %1 belongs to the group %2. Add your user to that group with the command\n"
         "sudo usermod -aG %2 $USER\nthen log out and log in again.",
         "设备 %1 属于用户组 %2。请用以下命令把当前用户加入该组\nsudo usermod -aG %2 "
         "$USER\n然后注销并重新登录。"},
        // Receive view
        {"Hex with text", "Hex with Text", "十六进制与文本对照"},
        {"Stamp each line", "Stamp Each Line", "每行加时间戳"},
        {"Stamp format", "Stamp Format", "时间戳格式"},
        {"Stamp date and time", "Date and Time", "日期和时间"},
        {"Stamp time of day", "Time of Day", "仅时刻"},
        {"Stamp since open", "Seconds Since Open", "打开串口后的秒数"},
        {"Stamp since previous", "Time Since Previous Stamp", "距上一时间戳的时间"},
        {"Line endings", "CR, LF or CR LF Ends a Line", "CR、LF 或 CR LF 均作换行"},
        {"Show controls", "Show Control Characters", "显示控制字符"},
        {"Keep last lines", "Keep Last Lines at the Buffer Limit", "达到缓冲上限时只删除最早的行"},
        {"ANSI colours", "ANSI colours", "ANSI 颜色"},
        {"Find...", "Find...", "查找..."},
        {"Find", "Find", "查找"},
        {"Previous", "Previous", "上一个"},
        {"Previous match tip", "Previous match (Shift+Enter)", "上一个匹配 (Shift+Enter)"},
        {"Next", "Next", "下一个"},
        {"Next match tip", "Next match (Enter)", "下一个匹配 (Enter)"},
        {"Close find tip", "Close the search (Escape)", "关闭查找 (Escape)"},
        {"Match case", "Match case", "区分大小写"},
        {"Regular expression", "Regular expression", "正则表达式"},
        {"Match position", "%1 of %2", "第 %1 个，共 %2 个"},
        {"Match count", "Matches: %1", "匹配：%1 个"},
        {"No matches", "No matches", "无匹配"},
        {"Find invalid", "Invalid regular expression", "正则表达式无效"},
        {"Highlight rules...", "Highlight rules...", "高亮规则..."},
        {"Highlight rules", "Highlight rules", "高亮规则"},
        {"Pattern", "Pattern", "模式"},
        {"Colour", "Colour", "颜色"},
        {"Add rule", "Add", "添加"},
        {"Remove rule", "Remove", "删除"},
        {"Invalid regular expression", "Invalid regular expression \"%1\": %2", "正则表达式 \"%1\" 无效：%2"},
        // Send panels
        {"Send tip", "Send the text (Ctrl+Return)", "发送文本 (Ctrl+Return)"},
        // Status bar
        {"Send rate tip", "Bytes sent per second over the last second", "最近一秒内每秒发送的字节数"},
        {"Receive rate tip", "Bytes received per second over the last second", "最近一秒内每秒接收的字节数"},
        {"Line errors", "Line errors: %1", "线路错误：%1"},
        {"Line errors tip",
         "Received data that the serial driver lost or found damaged since the port opened: these bytes "
         "are missing or wrong in the view and in saved files",
         "自串口打开以来串口驱动丢失或损坏的接收数据：这些字节在显示和保存的文件中缺失或有误"},
        {"overrun", "overrun", "溢出"},
        {"buffer overrun", "buffer overrun", "缓冲区溢出"},
        {"framing", "framing", "帧错误"},
        {"parity", "parity", "校验错误"},
        {"break", "break", "中断信号"},
        // Auto Save and log files
        {"Log name", "Log name", "日志文件名"},
        {"Log name tip",
         "Auto Save writes to this file without asking: {date}, {time} and {port} are filled in, and a "
         "relative name is taken under the auto-save folder. Empty: ask for a file.",
         "自动保存直接写入此文件而不再询问：{date}、{time} 和 {port} 会被替换，相对路径位于自动保存文件夹下。"
         "留空：询问保存位置。"},
        {"Save when a port opens", "Save when a port opens", "打开串口时自动保存"},
        {"Save when a port opens tip",
         "Every open of a port starts Auto Save into the file the log name makes ({port}-{date}-{time}.txt "
         "when it is empty)",
         "每次打开串口都开始自动保存到日志文件名指定的文件（留空时为 {port}-{date}-{time}.txt）"},
        {"Rotate at", "Rotate at", "文件轮换大小"},
        {"Rotate at tip",
         "When the file reaches this size, saving goes on in the next file (name-1, name-2, ...)",
         "文件达到此大小后，继续保存到下一个文件（名称-1、名称-2……）"},
        {"Never", "Never", "从不"},
        // File transfers: YMODEM send

        // File transfers: receiving files
        {"Receive", "Receive", "接收"},
        {"Receive tip",
         "Receive a file into a folder by the selected mode: XMODEM (xmodem, xmodem1k) or YMODEM (ymodem)",
         "按所选模式把文件接收到文件夹：XMODEM（xmodem、xmodem1k）或 YMODEM（ymodem）"},
        {"Receive folder", "Receive into Folder", "选择接收文件夹"},
        {"Receive progress", "# %1 bytes\n", "# %1 字节\n"},
        {"Receive progress size", "# %1% %2/%3 bytes\n", "# %1% %2/%3 字节\n"},
        {"Receive waiting", "Waiting for the %1 sender...\n", "等待 %1 发送方...\n"},
        {"Receive checksum fallback", "No answer to \"C\": asking for checksum mode (NAK)\n",
         "\"C\" 无应答：改用校验和模式 (NAK)\n"},
        {"Receive file", "Receiving %1\n", "正在接收 %1\n"},
        {"Receive file size", "Receiving %1 (%2 bytes)\n", "正在接收 %1（%2 字节）\n"},
        {"Receive bad block", "Block %1 damaged or incomplete; asked again (NAK)\n",
         "数据块 %1 损坏或不完整，已请求重发 (NAK)\n"},
        {"Receive duplicate block", "Block %1 came again; acknowledged and dropped\n",
         "数据块 %1 重复，已确认并丢弃\n"},
        {"Receive wrong sequence", "Block %1 out of order (expected %2); asked again (NAK)\n",
         "数据块 %1 序号错误（应为 %2），已请求重发 (NAK)\n"},
        {"Receive unsafe name", "The sender's file name %1 is not usable here; saving it as %2\n",
         "发送方的文件名 %1 不能直接使用，改存为 %2\n"},
        {"Receive name taken", "%1 already exists; saving as %2\n", "%1 已存在，改存为 %2\n"},
        {"Receive saved", "Saved %1 (%2 bytes)\n", "已保存 %1（%2 字节）\n"},
        {"Receive complete", "Receive complete: %1 file(s) saved\n", "接收完成：已保存 %1 个文件\n"},
        {"Receive no folder", "Receive failed: the folder \"%1\" does not exist\n",
         "接收失败：文件夹 \"%1\" 不存在\n"},
        {"Receive sender canceled", "Receive failed: the sender canceled the transfer\n",
         "接收失败：发送方取消了传输\n"},
        {"Receive timeout", "Receive failed: no answer from the sender after %1 tries\n",
         "接收失败：重试 %1 次后发送方仍无应答\n"},
        {"Receive errors", "Receive failed: more than %1 bad blocks in a row\n",
         "接收失败：连续超过 %1 个错误数据块\n"},
        {"Receive write error", "Receive failed: cannot write %1: %2\n", "接收失败：无法写入 %1：%2\n"},
        {"Receive canceled", "Receive canceled\n", "接收已取消\n"},
        {"Receive partial removed", "The partial file was removed: nothing was saved as %1\n",
         "已删除不完整的文件：未保存 %1\n"},
        {"Receive binary tip", "Receiving needs xmodem, xmodem1k or ymodem as the mode",
         "接收文件需要选择 xmodem、xmodem1k 或 ymodem 模式"},

        // Modem lines: live DTR/RTS, Break, status lines
        {"Break", "Break", "中断信号"},
        {"Break tip", "Hold the line in break for the length set in Settings (Break length)",
         "按设置中的时长（中断信号时长）发送中断信号"},
        {"Break length", "Break length", "中断信号时长"},
        {"Break length tip", "How long the Break button holds the line in break",
         "“中断信号”按钮保持中断状态的时长"},
        {"Live DTR/RTS", "DTR/RTS act at once", "DTR/RTS 立即生效"},
        {"Live DTR/RTS tip",
         "Ticking DTR or RTS sets the line at once while the port is open, not at the next open",
         "串口打开时勾选 DTR 或 RTS 立即设置该信号线，而不是等到下次打开"},
        {"Keep DTR/RTS on open", "Leave DTR/RTS as they are on open", "打开串口时保持 DTR/RTS 不变"},
        {"Keep DTR/RTS on open tip",
         "Opening the port sets neither line and closing it does not drop DTR, so a board that wires them to "
         "its reset is not reset (the system may still raise both at the first open of the device)",
         "打开串口时不设置这两条信号线，关闭时也不拉低 "
         "DTR，以免复位将其接到复位脚的板子（系统在首次打开设备时仍可能拉高两者）"},
        {"Modem status tip", "Modem status lines from the device: filled circle = on, hollow = off",
         "设备的调制解调器状态线：实心圆 = 有效，空心圆 = 无效"},

        // Sending: line endings, delays, history, appended checks
        {"Line ending", "Line ending", "换行符"},
        {"Line ending tip", "What Send New Line and the \\r\\n box of each multiple send row append",
         "“发送新行”和多条发送每行的 \\r\\n 框所追加的内容"},
        {"No line ending", "None", "无"},
        {"CR", "CR", "CR（回车）"},
        {"LF", "LF", "LF（换行）"},
        {"CR LF", "CR LF", "CR LF（回车换行）"},
        {"Character delay", "Character delay", "字符间延时"},
        {"Character delay tip",
         "A pause after every byte sent, for devices that cannot take a whole line at once. 0: the "
         "whole send in one write",
         "每发送一个字节后暂停，用于无法一次接收整行的设备。0：整段一次写出"},
        {"Line delay", "Line delay", "行间延时"},
        {"Line delay tip", "A pause after every line ending (CR, LF or CR LF) within the sent data. 0: none",
         "发送数据中每个行结束符（CR、LF 或 CR LF）之后暂停。0：不暂停"},
        {"Append check", "Append check", "追加校验"},
        {"Append check tip",
         "A checksum or CRC appended to every frame sent: every send of the standard send panel, every "
         "row of the multiple send panel. It covers all bytes before it, the line ending included; "
         "binary protocols such as Modbus RTU send without a line ending",
         "在每个发送的帧后追加校验和或 CRC：单条发送的每次发送、多条发送的每一行。校验覆盖它之前的所有字节，"
         "包括换行符；Modbus RTU 等二进制协议发送时不加换行符"},
        {"No check", "None", "无"},
        {"Check low byte first", "Low byte first", "低字节在前"},
        {"Check low byte first tip", "Append the check least significant byte first (as Modbus RTU does)",
         "校验值低字节在前追加（Modbus RTU 即如此）"},

        // Remote ports: RFC 2217 and raw TCP
        {"Remote port tip",
         "A local port, or a port on another machine behind a serial server such as ser2net: type "
         "rfc2217://host:port (serial settings and control lines go to the server) or tcp://host:port "
         "(the bytes as they are) and press Open. Network ports opened before are listed after the local "
         "ones.",
         "本机串口，或经 ser2net 等串口服务器访问的其他机器上的串口：输入 "
         "rfc2217://主机:端口（串口参数和控制线由服务器设置）"
         "或 tcp://主机:端口（原样收发字节）后点击打开。打开过的网络串口列在本机串口之后。"},

        // Plotting: plot view, line panel, line files
        {"Plot file not JSON", "The file is not valid JSON (error at byte %1).",
         "文件不是有效的 JSON（第 %1 字节处出错）。"},
        {"Plot file bad number", "The file holds a number too large to read.",
         "文件中有过大而无法读取的数字。"},
        {"Plot file no lines", "The file must be a JSON object holding only a \"lines\" list.",
         "文件必须是只含 \"lines\" 列表的 JSON 对象。"},
        {"Plot file too many", "The file defines more than %1 lines.", "文件定义的曲线超过 %1 条。"},
        {"Plot line error", "Line %1: %2", "第 %1 条曲线：%2"},
        {"Plot not object", "not a JSON object", "不是 JSON 对象"},
        {"Plot unknown member", "unknown member \"%1\"", "未知成员 \"%1\""},
        {"Plot missing member", "member \"%1\" is missing", "缺少成员 \"%1\""},
        {"Plot want text", "\"%1\" must be a text", "\"%1\" 必须是文本"},
        {"Plot want number", "\"%1\" must be a number", "\"%1\" 必须是数字"},
        {"Plot want integer", "\"%1\" must be a whole number", "\"%1\" 必须是整数"},
        {"Plot want bool", "\"%1\" must be true or false", "\"%1\" 必须是 true 或 false"},
        {"Plot out of range", "\"%1\" is out of range", "\"%1\" 超出范围"},
        {"Plot bad source", "the source must be \"byte\", \"text\" or \"frame\"",
         "source 必须是 \"byte\"、\"text\" 或 \"frame\""},
        {"Plot bad type", "the type must be one of u8, i8, u16, i16, u32, i32, f32",
         "type 必须是 u8、i8、u16、i16、u32、i32、f32 之一"},
        {"Plot no name", "the line needs a name", "曲线需要名称"},
        {"Plot bad color", "the colour must be # and 3, 6 or 8 hex digits, e.g. #1f77b4",
         "颜色必须是 # 加 3、6 或 8 位十六进制数字，例如 #1f77b4"},
        {"Plot bad zoom", "the zoom must be a number other than 0", "缩放必须是非 0 的数字"},
        {"Plot bad offset", "the offset must be a number", "偏移必须是数字"},
        {"Plot bad key", "the key must not hold blanks, ',', ';', '=' or ':'",
         "键名不能含空白、','、';'、'=' 或 ':'"},
        {"Plot bad column", "the column must be 0 to %1", "列号必须在 0 到 %1 之间"},
        {"Plot bad start", "the frame start must be 1 to %1 bytes of hex text, e.g. AA 55",
         "帧头必须是 1 到 %1 字节的十六进制文本，例如 AA 55"},
        {"Plot bad frame size", "the frame size must be %1 to %2 bytes, the start included",
         "帧长必须是 %1 到 %2 字节（含帧头）"},
        {"Plot value outside", "the value (%1 bytes at byte %2) lies outside the frame of %3 bytes",
         "数值（第 %2 字节起的 %1 字节）超出了 %3 字节的帧"},
        {"Show plot", "Show plot", "显示曲线图"},
        {"Show plot tip", "Show the plot of the lines beside the receive view", "在接收区旁显示曲线图"},
        {"Add line", "Add line", "添加曲线"},
        {"Line name default", "line %1", "曲线 %1"},
        {"Remove line", "Remove", "删除"},
        {"Load lines", "Load...", "载入..."},
        {"Save lines", "Save...", "保存..."},
        {"Load lines title", "Load line definitions", "载入曲线定义"},
        {"Save lines title", "Save line definitions", "保存曲线定义"},
        {"Line files", "Line files (*.json)", "曲线定义文件 (*.json)"},
        {"Source byte", "Byte", "字节"},
        {"Source text", "Text field", "文本字段"},
        {"Source frame", "Frame", "数据帧"},
        {"Line name", "Name", "名称"},
        {"Line field", "Column or key", "列号或键名"},
        {"Line field tip",
         "A whole number is a column of the text line (0 = the first field); anything else is a key, read as "
         "key=value or key:value",
         "整数表示文本行的列（0 为第一个字段）；其他内容为键名，按 键名=值 或 键名:值 读取"},
        {"Frame start", "Start, e.g. AA 55", "帧头，如 AA 55"},
        {"Frame size tip", "Frame size in bytes, the start included", "帧长（字节，含帧头）"},
        {"Value at tip", "Where the value begins, counted in bytes from the frame's first byte (0)",
         "数值在帧中的起始位置，从帧的第一个字节（0）算起"},
        {"Value type tip", "How the value is stored", "数值的存储类型"},
        {"Big endian", "BE", "大端"},
        {"Big endian tip", "Most significant byte first (big endian)", "高字节在前（大端）"},
        {"Line zoom", "Zoom", "缩放"},
        {"Line offset", "Offset", "偏移"},
        {"Line scale tip", "The value drawn is value × zoom + offset", "绘制的值为 数值 × 缩放 + 偏移"},
        {"Line color tip", "The line's colour: #rrggbb", "曲线颜色：#rrggbb"},
        {"Line visible tip", "Draw this line", "绘制此曲线"},
        {"Plot cannot read", "Cannot read %1: %2", "无法读取 %1：%2"},
        {"Plot cannot write", "Cannot write %1: %2", "无法写入 %1：%2"},
        {"Plot file kept", "%1\n\nThe lines already defined are kept.", "%1\n\n已定义的曲线保持不变。"},
        {"Plot name", "Plot", "曲线图"},
        {"Plot pause", "Pause", "暂停"},
        {"Plot resume", "Resume", "继续"},
        {"Plot auto scale", "Auto-scale", "自动缩放"},
        {"Plot axis sample", "Sample number", "采样序号"},
        {"Plot axis time", "Time (s)", "时间（秒）"},
        {"Plot value", "Value", "数值"},
        {"Plot export CSV", "Export CSV...", "导出 CSV..."},
        {"Plot export PNG", "Export PNG...", "导出 PNG..."},
        {"Plot CSV files", "CSV files (*.csv)", "CSV 文件 (*.csv)"},
        {"Plot PNG files", "PNG images (*.png)", "PNG 图片 (*.png)"},
        {"Plot points", "%1: %2 points", "%1：%2 个点"},
        {"Plot tip", "Drag to move, wheel to zoom, click a legend entry to show or hide its line",
         "拖动以平移，滚轮缩放，点击图例项显示或隐藏该曲线"},
        {"Plot export failed", "Could not write %1: %2", "无法写入 %1：%2"},
        {"Plot PNG failed", "the picture could not be saved", "无法保存图片"},
        {"Plot zoom word", "zoom", "缩放"},
        {"Plot offset word", "offset", "偏移"},
        {"Plot number empty", "the %1 is empty: write a number, e.g. 1.5", "%1为空：请填写数字，例如 1.5"},
        {"Plot number grouping",
         "the %1 \"%2\" holds a comma: write it without thousands separators and with '.' for "
         "decimals (1500 or 1.5)",
         "%1“%2”含有逗号：请勿使用千位分隔符，小数点请用“.”（如 1500 或 1.5）"},
        {"Plot number not",
         "the %1 \"%2\" is not a number: use digits with an optional sign, '.' and exponent, e.g. "
         "-1.5e3",
         "%1“%2”不是数字：请使用数字，可带正负号、小数点“.”和指数，例如 -1.5e3"},
        {"Plot number range", "the %1 \"%2\" is out of the range of numbers", "%1“%2”超出数字范围"},
        {"View", "View", "视图"},
        {"View tip", "How received data are shown (also in the receive view's right-click menu)",
         "接收数据的显示方式（也在接收区的右键菜单中）"},

        {"File not regular", "not a regular file", "不是普通文件"},
        {"File too large", "larger than %1 bytes", "大于 %1 字节"},

        // Notices above the receive view
        {"Notices", "Notices", "通知"},
        {"Dismiss notices", "Dismiss notices (Esc)", "关闭通知 (Esc)"},
        {"Log file failed", "The log file cannot be created: %1", "无法创建日志文件: %1"},
        {"Settings ignored",
         "Settings in config.json that were of the wrong type or out of range take their defaults: %1",
         "config.json 中类型错误或超出范围的设置已使用默认值：%1"},
        // Bounded matching in the search and the highlight rules
        {"Pattern too slow", "Pattern too slow", "表达式太慢"},
        {"Highlight rule too slow",
         "The highlight rule \"%1\" is too slow for the received text and is off until the rules change.",
         "高亮规则“%1”对接收的文本太慢，在修改规则前已停用。"},
        // Standard send panel
        {"Send text too large",
         "The send box holds at most %1 characters (this would make %2). Send large data from a file "
         "in the File tab.",
         "发送框最多容纳 %1 个字符（此操作将得到 %2 个）。请在“文件发送”页中从文件发送大量数据。"},

        // Network ports: connecting, and a server that ends the connection
        {"Connecting", "Connecting...", "连接中..."},
        {"Connecting tip", "Connecting to the server. Click to cancel.", "正在连接服务器。点击取消。"},
        {"Server closed", "The server of %1 closed the connection.", "%1 的服务器已关闭连接。"},

        // Receiving files: a YMODEM file that ended before the size its block 0 announced
        {"Receive saved short", "Saved %1, incomplete: %2 of %3 bytes (the sender ended the file early)\n",
         "已保存 %1，但不完整：%2 / %3 字节（发送方提前结束了文件）\n"},
        {"Receive complete short", "Receive ended: %1 file(s) saved, %2 of them incomplete\n",
         "接收结束：已保存 %1 个文件，其中 %2 个不完整\n"},

        // The terminal display mode
        {"Terminal", "Terminal", "终端"},
        {"Terminal tip",
         "Show the receive area as a terminal screen: keys go to the device; Ctrl+Tab leaves it, "
         "Ctrl+Shift+C/V copy and paste, Ctrl+Shift+F finds",
         "将接收区显示为终端屏幕：按键发送到设备；Ctrl+Tab 离开终端，Ctrl+Shift+C/V 复制粘贴，"
         "Ctrl+Shift+F 查找"},
        {"Send terminal size", "Send terminal size", "发送终端尺寸"},
        {"Send terminal size tip", "Types \"stty rows R cols C\" and Enter for the shell on the device",
         "为设备上的 shell 输入 \"stty rows R cols C\" 和回车"},
        {"Terminal copy", "Copy (Ctrl+Shift+C)", "复制 (Ctrl+Shift+C)"},
        {"Terminal paste", "Paste (Ctrl+Shift+V)", "粘贴 (Ctrl+Shift+V)"},
        {"Terminal find", "Find... (Ctrl+Shift+F)", "查找... (Ctrl+Shift+F)"},
        {"Terminal scrollback", "Terminal scrollback", "终端回滚行数"},
        {"Terminal scrollback tip", "Lines the terminal keeps above its screen", "终端在屏幕上方保留的行数"},
        {"Backspace sends", "Backspace sends", "退格键发送"},
        {"Enter sends", "Enter sends", "回车键发送"},
        {"Local echo", "Local echo", "本地回显"},
        {"Local echo tip", "Show typed keys on the terminal screen too, for a device that does not echo",
         "按键同时显示在终端屏幕上（用于不回显的设备）"},
    };
    // The rows come back in the order written above, which added_keys() passes on; the hash tables
    // made from them have no such order.
    return rows;
}

// Makes one complete table for one language from two sources of different shape. The base rows
// arrive already in the right language, while the added rows hold both, so the second argument is
// a pointer to member that says which column to read. The two arguments must name the same
// language: en_rows() with &AddedText::cn would compile and give a mixed table.
Table build(const std::vector<std::pair<const char*, const char*>>& rows, const char* AddedText::*added) {
    // Filled locally and returned by value, so the caller's static is set up in one step and no
    // reader sees a half-filled table.
    Table t;
    // QString::fromUtf8 copies the text into strings the table owns. It expects UTF-8 bytes, so
    // this source has to be saved and compiled as UTF-8 or the Chinese texts come out garbled. A
    // key listed twice causes no error: QHash::insert replaces the earlier value and the last row
    // wins.
    for (const auto& [k, v] : rows)
        t.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    // Runs after the base rows, so an added row with the same key as a base row would replace its
    // text in both languages. Check the base lists before choosing a new key. As an example of the
    // column choice, for the row "Big endian" the expression row.*added gives "BE" when added is
    // &AddedText::en and "大端" when it is &AddedText::cn.
    for (const AddedText& row : added_rows())
        t.insert(QString::fromUtf8(row.key), QString::fromUtf8(row.*added));
    // Returned without copying the entries: the compiler moves or elides the local, and QHash
    // shares its data in any case.
    return t;
}

// The table in use, or null until choose() has run; lang() covers the null case. It points at one
// of the statics inside EN() and CN() and owns nothing, so it must not be deleted. Being set to a
// constant, it is ready before any constructor of a global object runs. It is a plain pointer
// without a lock, so choose() must not run while another thread may be calling tr().
const Table* g_active = nullptr;

} // namespace

// Gives the English table whatever language is active, and leaves g_active alone.
const Table& EN() {
    // Built on the first call rather than at program start, which makes it usable from the
    // initialisers of other globals, where the order between source files isn't fixed. That first
    // call pays for converting every row; later ones just return the table.
    static const Table t = build(en_rows(), &AddedText::en);
    // The same object on every call, so choose() can store its address and a caller may hold the
    // reference for as long as the program runs.
    return t;
}

// The Chinese counterpart of EN(). It has a second role: lang() falls back to it while no language
// has been chosen.
const Table& CN() {
    // Pairs the Chinese base rows with the Chinese column of the added rows. The table takes no
    // memory until something asks for it, so a run that chooses English first and doesn't call
    // CN() itself holds one table.
    static const Table t = build(cn_rows(), &AddedText::cn);
    // The table is const and isn't changed after it is built, so several threads may read it at
    // once.
    return t;
}

// Points later lookups at one of the two tables. It may be called again to switch, but strings
// that tr() has already handed out are separate values and keep their old language; whoever shows
// them has to fetch them again.
void choose(const QString& language) {
    // The comparison is exact and respects case: "English" takes EN(), while "english", "EN" and
    // an empty string all take CN(). An unknown value is therefore no error and leaves a usable
    // table. The conditional evaluates just the branch it picks, so the other table isn't built
    // here.
    g_active = language == QStringLiteral("English") ? &EN() : &CN();
}

// The way to set the language from the stored setting rather than from a given string. Call it
// before the first text is fetched, since texts fetched earlier come from the Chinese fallback.
void choose_from_config() {
    // The setting is read at this moment and not watched: changing it later has no effect on tr()
    // until this function or choose() runs again. Whatever the setting holds goes through the same
    // exact comparison, so a value other than "English" ends up as Chinese.
    choose(config::get(config::key::language));
}

// The single place that decides which table tr() reads. Callers that need many texts can keep the
// reference, but it stays with the table that was active when they asked and doesn't follow a
// later choose().
const Table& lang() {
    // With no choice made yet this answers in Chinese and doesn't store that answer, so g_active
    // stays null and a later choose() works as usual. The test keeps an early tr() from reading
    // through a null pointer.
    return g_active ? *g_active : CN();
}

// The lookup most texts go through. The key is a UTF-8 string that must match a row letter for
// letter; what comes back is the text with its %1 markers still in place for the caller to fill.
QString tr(const char* key) {
    // QHash::value gives an empty string for a key that isn't in the table and adds no entry.
    // There is no fallback to the key or to the other language, so a mistyped key shows up as a
    // blank label instead of a message: tr("Save data") finds nothing, because the row is "Save
    // Data".
    return lang().value(QString::fromUtf8(key));
}

// Lists keys, not texts, so the result doesn't depend on the active language and neither table has
// to be built for it.
QStringList added_keys() {
    // A new list on each call, which the caller owns and may change freely.
    QStringList keys;
    // Reads the rows rather than a finished table, because a table mixes base and added keys and
    // can't tell them apart afterwards. A key written twice in the rows would appear twice here,
    // though a table would hold it once.
    for (const AddedText& row : added_rows())
        keys << QString::fromUtf8(row.key);
    // Holds nothing from the base lists, so a check of the whole catalogue has to take the keys of
    // EN() or CN() instead.
    return keys;
}

} // namespace language
