/*
 * Gives each outcome of the account code one fixed sentence, which serves both as the text of an
 * error and as the key of its translation. Sentences ending in a full-width colon are openings
 * that need a continuation, and those with {} take a single value. Changing a character here
 * changes the key, so the catalogue has to change with it or the lookup no longer matches. The
 * views refer to string literals and stay valid for the whole run; callers such as the vocabulary
 * sync copy them into a std::string to build an error.
 */
#pragma once

// The account client's user-facing texts. They are keys of the front end's
// message catalogue, which shows them in the interface language; formats
// with a number or a code are matched by their fixed parts there.

#include <string_view>

namespace lumaread::account::msg {

inline constexpr std::string_view kNetwork = "无法连接服务器，请检查网络后重试。";
inline constexpr std::string_view kInvalidEmail = "请输入有效的邮箱地址。";
inline constexpr std::string_view kBadChallengeAnswer = "验证码请求响应无效，请稍后重试。";
// The length is part of the sentence, so a different code length needs a new text and key.
inline constexpr std::string_view kIncompleteCode = "请输入完整的 6 位验证码。";
inline constexpr std::string_view kBadSignInAnswer = "登录响应无效，请重试。";
inline constexpr std::string_view kSessionNotVerified = "登录会话验证失败，请重试。";
inline constexpr std::string_view kSwitchOwnerFailed = "切换账号本地词库失败：";  // followed by the cause
// The vocabulary sync compares a failed push's message with this text to recognise a 401: on a
// match it commits its progress and clears the stored session, on any other text it only commits.
// Another push failure with the same words would therefore sign the user out.
inline constexpr std::string_view kSignedOut = "登录已失效，请重新登录。";
inline constexpr std::string_view kBadAnswer = "服务端响应无效，请稍后重试。";
inline constexpr std::string_view kTlsFailed = "无法与服务器建立安全连接：服务器证书未通过验证。";
inline constexpr std::string_view kSignupNotAllowed = "此账号服务只允许指定的邮箱注册，请使用已获准的邮箱或联系服务管理员。";

inline constexpr std::string_view kCodeExpired = "验证码已过期，请重新发送。";
inline constexpr std::string_view kInvalidCode = "验证码错误，请检查后重试。";
inline constexpr std::string_view kInvalidRequest = "请求参数无效，请检查后重试。";
inline constexpr std::string_view kAccountUnavailable = "该账号当前不可用，请更换邮箱或联系支持。";
inline constexpr std::string_view kTooManyAttempts = "验证码尝试次数过多，请重新获取。";
inline constexpr std::string_view kEmailNotConfigured = "邮箱登录服务暂未启用，请稍后再试。";
inline constexpr std::string_view kEmailDeliveryFailed = "验证码邮件发送失败，请稍后重试。";
inline constexpr std::string_view kEmailSignInRequired = "该邮箱已绑定邮箱验证码登录，请使用邮箱验证码登录。";
// Covers both causes at once, where kInvalidCode and kCodeExpired each name one.
inline constexpr std::string_view kInvalidOrExpiredCode = "验证码错误或已过期，请检查或重新获取。";
inline constexpr std::string_view kRedirectRefused = "Google 登录回调地址未通过校验，请重试。";
inline constexpr std::string_view kGoogleAuthFailed = "Google 授权验证失败，请重试。";
inline constexpr std::string_view kGoogleClientNotConfigured =
    "服务端尚未配置桌面端 Google 登录凭据，请先完成配置或使用邮箱验证码登录。";
// The unit stands in the sentence, so the value must be in seconds: 30 reads "请在 30 秒后重试".
// kRateLimited is the form without a number.
inline constexpr std::string_view kRateLimitedSeconds = "请求过于频繁，请在 {} 秒后重试。";
inline constexpr std::string_view kRateLimited = "请求过于频繁，请稍后再试。";
inline constexpr std::string_view kRequestFailedCode = "请求失败（{}），请稍后重试。";
inline constexpr std::string_view kServiceUnavailable = "服务暂时不可用（{}），请稍后重试。";

// Google sign-in.
inline constexpr std::string_view kVerifierFailed = "生成安全校验参数失败：";
inline constexpr std::string_view kStateFailed = "生成登录状态参数失败：";
inline constexpr std::string_view kListenFailed = "无法启动本地回调端口：";
inline constexpr std::string_view kBadCallbackPort = "无法解析本地回调端口。";
inline constexpr std::string_view kNoBrowser = "无法打开系统浏览器。";
inline constexpr std::string_view kBrowserFailed = "无法打开系统浏览器进行 Google 登录：";
inline constexpr std::string_view kGoogleTimeout = "Google 登录超时，请重试。";
inline constexpr std::string_view kGoogleCanceled = "已取消 Google 登录。";
inline constexpr std::string_view kBadGoogleAnswer = "Google 登录响应无效，请重试。";
inline constexpr std::string_view kGoogleConfigNetwork = "无法连接服务器获取 Google 登录配置，请检查网络后重试。";
inline constexpr std::string_view kGoogleConfigMissingRoute =
    "线上账号服务尚未支持桌面端 Google 登录，请暂时使用邮箱验证码登录。";
inline constexpr std::string_view kBadGoogleConfig = "服务端 Google 登录配置响应无效。";
// Names the settings to fill in, which kGoogleClientNotConfigured leaves out.
inline constexpr std::string_view kGoogleCredentialsMissing =
    "服务端尚未配置桌面端 Google OAuth 凭据（GOOGLE_DESKTOP_CLIENT_ID / SECRET），请配置后重试或先使用邮箱验证码登录。";
inline constexpr std::string_view kGoogleStateMismatch = "Google 登录安全校验失败，请重试。";
inline constexpr std::string_view kGoogleError = "Google 登录失败（{}）。";
inline constexpr std::string_view kGoogleMissingCode = "Google 回调缺少授权码，请重试。";

// Configuration of this build or machine.
inline constexpr std::string_view kNoService =
    "还没有设置账号服务器。请在“账号服务器”中填写账号服务的地址（例如自建的 lumaread-cloud）。";
inline constexpr std::string_view kInsecureService = "账号服务器地址必须使用 HTTPS（仅本机地址可以使用 HTTP）。";
// Choosing the account server.
inline constexpr std::string_view kServerFromEnvironment =
    "账号服务器已由环境变量 LUMAREAD_API_URL 指定，无法在此更改。";
inline constexpr std::string_view kServerAddressInvalid = "请输入账号服务器的完整地址，例如 https://account.example.com。";
inline constexpr std::string_view kServerUnreachable = "无法连接该账号服务器，请检查地址和网络。";
// Separate from kServerUnreachable because it blames what answers at the address, not the
// connection.
inline constexpr std::string_view kServerNotAccountService =
    "该地址没有通过账号服务的健康检查（/healthz），请确认它是 Lumaread 账号服务。";

}  // namespace lumaread::account::msg
