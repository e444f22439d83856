/*
 * Builds sign-in code e-mails in nine language variants and delivers them over SMTP or into a
 * folder. CodeMessage picks the wording and fills in the code, and the resulting message goes to a
 * Mailer made by one of the two factories. Both mailers have FormatMessage turn it into headers
 * and body: the SMTP one asks for base64, the folder one for plain 8-bit text that can be read in
 * the file.
 */
#include "cloud/mailer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"

namespace lumaread::cloud {
namespace {

struct CodeCopy {
  const char* subject;
  const char* intro;
  const char* validity;  // {} = minutes
};

// Built on first use and then only read, so threads can share it. The keys must match what
// NormalizeMailLanguage returns, and each validity text needs its {} for the minutes.
const std::map<std::string, CodeCopy>& Copies() {
  static const std::map<std::string, CodeCopy> copies = {
      {"en", {"Your Lumaread sign-in code", "Your sign-in code is:",
              "It is valid for {} minutes. If you did not ask for it, you can ignore this e-mail."}},
      {"zh", {"你的 Lumaread 登录验证码", "你的登录验证码是：",
              "验证码 {} 分钟内有效。如果这不是你本人的操作，请忽略此邮件。"}},
      {"zh-Hant", {"你的 Lumaread 登入驗證碼", "你的登入驗證碼是：",
                   "驗證碼 {} 分鐘內有效。如果這不是你本人的操作，請忽略此郵件。"}},
      {"ja", {"Lumaread のサインインコード", "サインインコード：",
              "このコードの有効期限は {} 分です。心当たりがない場合は、このメールを無視してください。"}},
      {"ko", {"Lumaread 로그인 코드", "로그인 코드:",
              "이 코드는 {}분 동안 유효합니다. 직접 요청하지 않았다면 이 메일을 무시하세요."}},
      {"es", {"Tu código de inicio de sesión de Lumaread", "Tu código de inicio de sesión es:",
              "Es válido durante {} minutos. Si no lo has solicitado, puedes ignorar este correo."}},
      {"pt", {"Seu código de acesso ao Lumaread", "Seu código de acesso é:",
              "Ele é válido por {} minutos. Se você não o solicitou, ignore este e-mail."}},
      {"fr", {"Votre code de connexion Lumaread", "Votre code de connexion est :",
              "Il est valable {} minutes. Si vous ne l'avez pas demandé, ignorez cet e-mail."}},
      {"vi", {"Mã đăng nhập Lumaread của bạn", "Mã đăng nhập của bạn là:",
              "Mã có hiệu lực trong {} phút. Nếu bạn không yêu cầu mã này, hãy bỏ qua email này."}},
  };
  return copies;
}

// Turns three bytes into four characters, with "=" filling up a short last group: "M" gives "TQ=="
// and "Ma" gives "TWE=".
std::string Base64(std::string_view bytes) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t stop bytes above 127, common in UTF-8, from being sign-extended over
    // their neighbours.
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += tbl[(n >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out += tbl[(n >> 18) & 63];
    out += tbl[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? tbl[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string DateHeader() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills a local struct, unlike gmtime, so concurrent sends do not share a buffer. The result is
  // UTC, which makes the fixed +0000 correct.
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// The domain of "a@b" or "Name <a@b>".
std::string Domain(const std::string& address) {
  size_t at = address.rfind('@');
  if (at == std::string::npos) return "localhost";
  std::string d = address.substr(at + 1);
  // Cuts the closing bracket of the "Name <a@b>" form: "b>" becomes "b".
  if (size_t gt = d.find('>'); gt != std::string::npos) d.resize(gt);
  return d.empty() ? "localhost" : d;
}

// "Name <a@b>" or "a@b" -> "<a@b>" for the envelope.
std::string Envelope(const std::string& address) {
  size_t lt = address.find('<'), gt = address.rfind('>');
  // An address that already has brackets keeps them and loses only the display name.
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) return address.substr(lt, gt - lt + 1);
  return "<" + address + ">";
}

class OutboxMailer : public Mailer {
 public:
  explicit OutboxMailer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Status Send(const MailMessage& m) override {
    LR_TRY(fs::MakeDirs(dir_));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Milliseconds first so names sort by time; the random tail keeps two
    // messages of one millisecond apart.
    auto path = dir_ / fmt::format("{:015d}-{}.eml", ms, crypto::RandomDigits(8));
    // The file holds a live sign-in code, so only its owner may read it. The atomic write keeps a
    // reader of the folder from seeing half a message.
    LR_TRY(fs::WriteFileAtomic(path, FormatMessage(m, true), 0600));
    log::Infof("dev outbox: mail to {} ({}) written to {}\n{}", m.to, m.subject, path.string(), m.body);
    return Ok();
  }

 private:
  std::filesystem::path dir_;
};

class SmtpMailer : public Mailer {
 public:
  explicit SmtpMailer(SmtpSettings s) : s_(std::move(s)) {}
  Status Send(const MailMessage& m) override {
    std::string data = FormatMessage(m, false);
    CURL* curl = curl_easy_init();
    if (!curl) return Fail("smtp: curl init failed");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> guard(curl, curl_easy_cleanup);
    curl_slist* rcpt = curl_slist_append(nullptr, Envelope(m.to).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_guard(rcpt, curl_slist_free_all);
    std::string from = Envelope(m.from);
    curl_easy_setopt(curl, CURLOPT_URL, s_.url.c_str());
    // Keeps a mistyped URL from making curl speak some other protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    bool implicit_tls = s_.url.rfind("smtps://", 0) == 0;
    // An smtps URL is encrypted from the first byte. For plain smtp, CURLUSESSL_ALL makes the send
    // fail when the server offers no TLS, while CURLUSESSL_TRY goes on without it.
    if (!implicit_tls) curl_easy_setopt(curl, CURLOPT_USE_SSL, s_.allow_plain ? CURLUSESSL_TRY : CURLUSESSL_ALL);
    if (!s_.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, s_.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, s_.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The option is read as a long from a variable argument list, so the cast must stay.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    Upload upload{&data, 0};
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // The plus sign turns the lambda into a plain function pointer, which a variable argument list
    // needs. Each call hands over at most size * n bytes and moves the offset on; once all is sent
    // it returns 0, which tells curl that the message is complete.
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* p) -> size_t {
      auto* up = static_cast<Upload*>(p);
      size_t take = std::min(up->data->size() - up->offset, size * n);
      std::copy_n(up->data->data() + up->offset, take, buf);
      up->offset += take;
      return take;
    });
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
      // The buffer has the more specific text, but curl may leave it empty, hence the general text
      // for the code.
      return Failf("smtp send: {}", err[0] ? err : curl_easy_strerror(rc));
    }
    return Ok();
  }

 private:
  // Borrows the message text; Send keeps both alive for the length of the transfer.
  struct Upload {
    const std::string* data;
    size_t offset;
  };
  SmtpSettings s_;
};

}  // namespace

// Lowers the tag, drops blanks and turns "_" into "-", then matches by prefix: "zh_TW" becomes
// "zh-tw" and gives "zh-Hant", and "pt-BR" gives "pt". Unknown or empty tags give "en".
std::string NormalizeMailLanguage(std::string_view language) {
  std::string s;
  for (char c : language) {
    if (c == ' ' || c == '\t') continue;
    s += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Must come before the shorter list, where "zh" would also match these Traditional Chinese tags.
  for (const char* p : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"}) {
    if (s.rfind(p, 0) == 0) return "zh-Hant";
  }
  for (const char* p : {"zh", "ja", "ko", "es", "pt", "fr", "vi", "en"}) {
    if (s.rfind(p, 0) == 0) return p;
  }
  return "en";
}

MailMessage CodeMessage(const std::string& language, const std::string& from, const std::string& to,
                        const std::string& code, std::chrono::seconds validity) {
  const auto& copies = Copies();
  auto it = copies.find(NormalizeMailLanguage(language));
  const CodeCopy& c = it == copies.end() ? copies.at("en") : it->second;
  // Rounds up to whole minutes, with at least one: 600 seconds give 10, 90 give 2 and 0 gives 1.
  long minutes = std::max<long>(1, static_cast<long>((validity.count() + 59) / 60));
  MailMessage m;
  m.from = from;
  m.to = to;
  m.subject = c.subject;
  // The inner format fills in the minutes first. Its text is chosen at run time, so fmt::runtime
  // is needed to get past the compile-time check of format strings.
  m.body = fmt::format("{}\r\n\r\n    {}\r\n\r\n{}\r\n\r\nLumaread\r\n", c.intro, code,
                       fmt::format(fmt::runtime(c.validity), minutes));
  return m;
}

std::string FormatMessage(const MailMessage& m, bool eight_bit) {
  std::string out;
  out += "From: " + m.from + "\r\n";
  out += "To: " + m.to + "\r\n";
  // Headers are limited to ASCII, so the UTF-8 subject travels as a base64 encoded word.
  out += "Subject: =?UTF-8?B?" + Base64(m.subject) + "?=\r\n";
  out += "Date: " + DateHeader() + "\r\n";
  out += "Message-ID: <" + crypto::NewUuidString() + "@" + Domain(m.from) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  if (eight_bit) {
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n" + m.body;
    return out;
  }
  // The empty line made by the second line break separates the headers from the body.
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string b64 = Base64(m.body);
  // MIME allows at most 76 characters per base64 line; a body of 100 characters becomes lines of
  // 76 and 24.
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

std::unique_ptr<Mailer> NewSmtpMailer(SmtpSettings settings) {
  return std::make_unique<SmtpMailer>(std::move(settings));
}

std::unique_ptr<Mailer> NewOutboxMailer(std::filesystem::path dir) {
  return std::make_unique<OutboxMailer>(std::move(dir));
}

}  // namespace lumaread::cloud
