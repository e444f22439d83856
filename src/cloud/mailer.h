#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"

namespace lumaread::cloud {

struct MailMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string body;  // UTF-8 text
};

// The sign-in code e-mail in one of the nine interface languages
// ("en", "zh", "zh-Hant", "ja", "ko", "es", "pt", "fr", "vi"; others: "en").
MailMessage CodeMessage(const std::string& language, const std::string& from, const std::string& to,
                        const std::string& code, std::chrono::seconds validity);

// The interface language a request names, as one of the nine; "en" otherwise.
std::string NormalizeMailLanguage(std::string_view language);

// RFC 5322 text with CRLF line ends; eight_bit keeps the body readable (the
// development outbox), otherwise it is base64 for any SMTP relay.
std::string FormatMessage(const MailMessage& m, bool eight_bit);

class Mailer {
 public:
  virtual ~Mailer() = default;
  virtual Status Send(const MailMessage& m) = 0;
};

struct SmtpSettings {
  std::string url;  // smtp://host:port (STARTTLS required unless allow_plain) or smtps://host:port
  std::string user;
  std::string password;
  bool allow_plain = false;
  std::chrono::seconds timeout{30};
};

std::unique_ptr<Mailer> NewSmtpMailer(SmtpSettings settings);
// Development: one ".eml" file per message in dir, and a log line.
std::unique_ptr<Mailer> NewOutboxMailer(std::filesystem::path dir);

}  // namespace lumaread::cloud
