// ZipImportTexts: the user-facing failure texts of the ZIP import, in one place. Callers
// compare some of them (the abort text, the wrong-password text), so they are fixed.
#pragma once

#include <QString>

namespace ZipImportTexts {

// Archive level.
inline QString archiveUnreadable()
{
    return QStringLiteral("压缩包损坏或格式不支持");
}
inline QString passwordRequired()
{
    return QStringLiteral("该压缩包已加密，请提供密码后重新导入");
}
inline QString totalTooLarge()
{
    return QStringLiteral("压缩包解压后体积超出安全上限（32GB），已拒绝解压");
}
inline QString ratioTooHigh()
{
    return QStringLiteral("压缩包压缩比异常（疑似zip炸弹），已拒绝解压");
}
// %1: the uncompressed total in MiB.
inline QString diskFull()
{
    return QStringLiteral("磁盘剩余空间不足，无法解压该压缩包（需要约 %1 MB）");
}
inline QString recordUnreadable()
{
    return QStringLiteral("压缩包条目读取失败，文件可能已损坏");
}
inline QString illegalPath()
{
    return QStringLiteral("压缩包包含非法路径条目，已拒绝解压");
}
inline QString readFailed()
{
    return QStringLiteral("压缩包读取失败");
}
inline QString extractFailed()
{
    return QStringLiteral("解压失败，压缩包可能已损坏");
}
inline QString aborted()
{
    return QStringLiteral("已取消");
}

// Entry level.
inline QString entryDamaged()
{
    return QStringLiteral("压缩包条目已损坏");
}
inline QString wrongPassword()
{
    return QStringLiteral("密码错误，无法解压该压缩包");
}
// %1: the target path.
inline QString writeFailed()
{
    return QStringLiteral("写入文件失败：%1");
}
inline QString aesExtraMissing()
{
    return QStringLiteral("该压缩包使用WinZip-AES加密但缺少必要的扩展字段");
}
inline QString aesAuthFailed()
{
    return QStringLiteral("密码错误或压缩包数据已损坏");
}
inline QString zipCryptoInflateFailed()
{
    return QStringLiteral("密码错误或压缩包已损坏，解密失败");
}
inline QString unsupportedMethod()
{
    return QStringLiteral("压缩包使用了不支持的压缩方式");
}

} // namespace ZipImportTexts
