/*
 * Holds the native side's interface texts in nine locales and picks, fills in and translates them.
 * The copies are built once, on first use, and shared read-only, so getNativeCopy hands out
 * references instead of strings. Control usually runs from detectNativeLocale, which reduces
 * environment values to a locale code, to getNativeCopy, which finds the copy for that code, and
 * then to the copy's methods, which put values into its templates. translateUpdaterError works
 * from a copy's locale too, but looks in a separate table keyed by the updater's Chinese texts.
 * The locale codes are spelled out in several places here and must agree letter for letter, since
 * they are compared exactly.
 */
#include "desktop/native_copy.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "desktop/text.h"
#include "core/text.h"

namespace lumaread::desktop {
namespace {

// Kept apart from the translated texts so that the copies cannot differ in the address they show;
// AboutDesc puts it into each of them.
constexpr std::string_view kSite = "https://lumaread.app";

// Joins the three lines of the About text: description, site, rights notice. sitePrefix goes
// directly before the address with nothing added between them, so it must bring its own
// punctuation, as "官网：" does; an empty prefix leaves the address alone on its line. None of the
// arguments should contain a line break, because the tests expect exactly two in the result.
std::string AboutDesc(std::string_view first, std::string_view sitePrefix, std::string_view rights) {
  return fmt::format("{}\n{}{}\n© 2025 Lumaread. {}", first, sitePrefix, kSite, rights);
}

// Builds the copies in a fixed order of which only the first place matters: getNativeCopy falls
// back to the front element. Designated initializers must follow the order of the fields in
// nativeCopy, and a field left out here compiles and stays an empty string. A new locale also
// needs an entry in kNativeLocales, a prefix in LocaleOfValue, and a column in kUpdaterTexts with
// its place in UpdaterLocaleIndex.
std::vector<nativeCopy> BuildCopies() {
  std::vector<nativeCopy> all;
  // English has to stay first, since it is what an unknown locale code gets. Its placeholders also
  // show the order the other copies follow: count before percent, and percent before name.
  all.push_back({
      .locale = "en",
      .showApp = "Show Window",
      .openFolder = "Open Video Folder",
      .preferences = "Settings…",
      .checkUpdates = "Check for Updates…",
      .about = "About",
      .quit = "Quit",
      .resumeAll = "Resume Interrupted Downloads",
      .updateTitle = "Check for Updates",
      .aboutTitle = "About Lumaread",
      .aboutDesc = AboutDesc(
          "Local video listening, offline speech recognition, and vocabulary review.", "",
          "All rights reserved."),
      .allFiles = "All files",
      .upToDateTemplate = "You are up to date (Lumaread v{}).",
      .updateFailedTemplate = "Unable to check for updates.\n\n{}",
      .downloadingOneTemplate = "↓ Downloading · {}%",
      .downloadingManyTemplate = "↓ Downloading ({}) · {}%",
      .downloadFailedTemplate = "✕ Download failed: {}",
      .translationFailedTemplate = "✕ Subtitle translation failed: {} (open to retry)",
      .recentCompletedTemplate = "✓ Completed: {}",
      .tooltipDownloadingTemplate = "Lumaread — Downloading ({}%): {}",
      .tooltipDownloadingPlainTemplate = "Lumaread — Downloading ({}%)",
      .updateNotConfigured = "This build of Lumaread is not set up to check for updates.",
  });
  // Simplified Chinese is the language the updater's errors already arrive in, so this locale has
  // no column in kUpdaterTexts.
  all.push_back({
      .locale = "zh",
      .showApp = "显示窗口",
      .openFolder = "打开视频目录",
      .preferences = "设置…",
      .checkUpdates = "检查更新…",
      .about = "关于",
      .quit = "退出",
      .resumeAll = "继续中断的下载",
      .updateTitle = "检查更新",
      .aboutTitle = "关于 Lumaread",
      .aboutDesc = AboutDesc("本地视频精听、离线语音识别与生词复习桌面端。", "官网：", "保留所有权利。"),
      .allFiles = "所有文件",
      .upToDateTemplate = "当前已是最新版本（Lumaread v{}）。",
      .updateFailedTemplate = "检查更新失败，请稍后重试。\n\n{}",
      .downloadingOneTemplate = "↓ 下载中 · {}%",
      .downloadingManyTemplate = "↓ 下载中 ({}) · {}%",
      .downloadFailedTemplate = "✕ 下载失败：{}",
      .translationFailedTemplate = "✕ 字幕翻译失败：{}（打开以重试）",
      .recentCompletedTemplate = "✓ 最近完成：{}",
      .tooltipDownloadingTemplate = "Lumaread — 下载中 ({}%)：{}",
      .tooltipDownloadingPlainTemplate = "Lumaread — 下载中 ({}%)",
      .updateNotConfigured = "此版本的 Lumaread 未配置更新服务器，无法检查更新。",
  });
  // The code is written with a capital H. LocaleOfValue returns exactly this spelling, and
  // "zh-hant" would not find this copy but the English one.
  all.push_back({
      .locale = "zh-Hant",
      .showApp = "顯示視窗",
      .openFolder = "開啟影片資料夾",
      .preferences = "設定…",
      .checkUpdates = "檢查更新…",
      .about = "關於",
      .quit = "結束",
      .resumeAll = "繼續中斷的下載",
      .updateTitle = "檢查更新",
      .aboutTitle = "關於 Lumaread",
      .aboutDesc = AboutDesc("本機影片精聽、離線語音辨識與生詞複習桌面端。", "官網：", "保留所有權利。"),
      .allFiles = "所有檔案",
      .upToDateTemplate = "目前為最新版本（Lumaread v{}）。",
      .updateFailedTemplate = "檢查更新失敗，請稍後再試。\n\n{}",
      .downloadingOneTemplate = "↓ 下載中 · {}%",
      .downloadingManyTemplate = "↓ 下載中 ({}) · {}%",
      .downloadFailedTemplate = "✕ 下載失敗：{}",
      .translationFailedTemplate = "✕ 字幕翻譯失敗：{}（開啟以重試）",
      .recentCompletedTemplate = "✓ 最近完成：{}",
      .tooltipDownloadingTemplate = "Lumaread — 下載中 ({}%)：{}",
      .tooltipDownloadingPlainTemplate = "Lumaread — 下載中 ({}%)",
      .updateNotConfigured = "此版本的 Lumaread 未設定更新伺服器，無法檢查更新。",
  });
  // Punctuation around a placeholder belongs to the template, because the methods add none. Here a
  // full-width colon stands directly before the name, where the English text has a colon and a
  // space.
  all.push_back({
      .locale = "ja",
      .showApp = "ウィンドウを表示",
      .openFolder = "動画フォルダを開く",
      .preferences = "設定…",
      .checkUpdates = "アップデートを確認…",
      .about = "バージョン情報",
      .quit = "終了",
      .resumeAll = "中断したダウンロードを再開",
      .updateTitle = "アップデートを確認",
      .aboutTitle = "Lumaread について",
      .aboutDesc = AboutDesc("ローカル動画リスニング・オフライン音声認識・単語復習デスクトップアプリ。", "",
                             "All rights reserved."),
      .allFiles = "すべてのファイル",
      .upToDateTemplate = "最新バージョンです（Lumaread v{}）。",
      .updateFailedTemplate = "アップデートの確認に失敗しました。\n\n{}",
      .downloadingOneTemplate = "↓ ダウンロード中 · {}%",
      .downloadingManyTemplate = "↓ ダウンロード中 ({}) · {}%",
      .downloadFailedTemplate = "✕ ダウンロード失敗：{}",
      .translationFailedTemplate = "✕ 字幕の翻訳に失敗：{}（開いて再試行）",
      .recentCompletedTemplate = "✓ 完了：{}",
      .tooltipDownloadingTemplate = "Lumaread — ダウンロード中 ({}%)：{}",
      .tooltipDownloadingPlainTemplate = "Lumaread — ダウンロード中 ({}%)",
      .updateNotConfigured = "この Lumaread のビルドはアップデートを確認するように設定されていません。",
  });
  // The strings are UTF-8 and are handled as plain bytes; the only characters with a meaning to
  // the code are the braces of the placeholders. A literal brace in a template would have to be
  // doubled.
  all.push_back({
      .locale = "ko",
      .showApp = "창 열기",
      .openFolder = "동영상 폴더 열기",
      .preferences = "설정…",
      .checkUpdates = "업데이트 확인…",
      .about = "정보",
      .quit = "종료",
      .resumeAll = "중단된 다운로드 이어서 받기",
      .updateTitle = "업데이트 확인",
      .aboutTitle = "Lumaread 정보",
      .aboutDesc = AboutDesc("로컬 동영상 리스닝, 오프라인 음성 인식 및 단어 복습 데스크톱 앱.", "",
                             "모든 권리 보유."),
      .allFiles = "모든 파일",
      .upToDateTemplate = "최신 버전입니다 (Lumaread v{}).",
      .updateFailedTemplate = "업데이트를 확인하지 못했습니다.\n\n{}",
      .downloadingOneTemplate = "↓ 다운로드 중 · {}%",
      .downloadingManyTemplate = "↓ 다운로드 중 ({}) · {}%",
      .downloadFailedTemplate = "✕ 다운로드 실패: {}",
      .translationFailedTemplate = "✕ 자막 번역 실패: {} (열어서 다시 시도)",
      .recentCompletedTemplate = "✓ 최근 완료: {}",
      .tooltipDownloadingTemplate = "Lumaread — 다운로드 중 ({}%): {}",
      .tooltipDownloadingPlainTemplate = "Lumaread — 다운로드 중 ({}%)",
      .updateNotConfigured = "이 Lumaread 빌드는 업데이트를 확인하도록 설정되어 있지 않습니다.",
  });
  // One Spanish copy serves every region: "es_MX" is cut down to "es" before the lookup.
  all.push_back({
      .locale = "es",
      .showApp = "Mostrar ventana",
      .openFolder = "Abrir carpeta de videos",
      .preferences = "Ajustes…",
      .checkUpdates = "Buscar actualizaciones…",
      .about = "Acerca de",
      .quit = "Salir",
      .resumeAll = "Reanudar descargas interrumpidas",
      .updateTitle = "Buscar actualizaciones",
      .aboutTitle = "Acerca de Lumaread",
      .aboutDesc = AboutDesc(
          "Escucha intensiva de videos locales, reconocimiento de voz sin conexión y repaso de vocabulario.",
          "", "Todos los derechos reservados."),
      .allFiles = "Todos los archivos",
      .upToDateTemplate = "Tienes la última versión (Lumaread v{}).",
      .updateFailedTemplate = "No se pudo comprobar si hay actualizaciones.\n\n{}",
      .downloadingOneTemplate = "↓ Descargando · {}%",
      .downloadingManyTemplate = "↓ Descargando ({}) · {}%",
      .downloadFailedTemplate = "✕ Error al descargar: {}",
      .translationFailedTemplate = "✕ Error al traducir los subtítulos: {} (abre para reintentar)",
      .recentCompletedTemplate = "✓ Completado: {}",
      .tooltipDownloadingTemplate = "Lumaread — Descargando ({}%): {}",
      .tooltipDownloadingPlainTemplate = "Lumaread — Descargando ({}%)",
      .updateNotConfigured = "Esta compilación de Lumaread no está configurada para buscar actualizaciones.",
  });
  // Serves both "pt_BR" and "pt_PT", since detection keeps only the language for Portuguese.
  all.push_back({
      .locale = "pt",
      .showApp = "Mostrar janela",
      .openFolder = "Abrir pasta de vídeos",
      .preferences = "Ajustes…",
      .checkUpdates = "Verificar atualizações…",
      .about = "Sobre",
      .quit = "Sair",
      .resumeAll = "Retomar downloads interrompidos",
      .updateTitle = "Verificar atualizações",
      .aboutTitle = "Sobre o Lumaread",
      .aboutDesc = AboutDesc(
          "Prática auditiva com vídeos locais, reconhecimento de voz offline e revisão de vocabulário.", "",
          "Todos os direitos reservados."),
      .allFiles = "Todos os arquivos",
      .upToDateTemplate = "Você está na versão mais recente (Lumaread v{}).",
      .updateFailedTemplate = "Não foi possível verificar atualizações.\n\n{}",
      .downloadingOneTemplate = "↓ Baixando · {}%",
      .downloadingManyTemplate = "↓ Baixando ({}) · {}%",
      .downloadFailedTemplate = "✕ Falha no download: {}",
      .translationFailedTemplate = "✕ Falha ao traduzir as legendas: {} (abra para tentar de novo)",
      .recentCompletedTemplate = "✓ Concluído: {}",
      .tooltipDownloadingTemplate = "Lumaread — Baixando ({}%): {}",
      .tooltipDownloadingPlainTemplate = "Lumaread — Baixando ({}%)",
      .updateNotConfigured = "Esta compilação do Lumaread não está configurada para verificar atualizações.",
  });
  // French sets a space before the colon, so it is part of these templates; a test compares the
  // tooltip with it in place.
  all.push_back({
      .locale = "fr",
      .showApp = "Afficher la fenêtre",
      .openFolder = "Ouvrir le dossier vidéo",
      .preferences = "Réglages…",
      .checkUpdates = "Vérifier les mises à jour…",
      .about = "À propos",
      .quit = "Quitter",
      .resumeAll = "Reprendre les téléchargements interrompus",
      .updateTitle = "Vérifier les mises à jour",
      .aboutTitle = "À propos d’Lumaread",
      .aboutDesc = AboutDesc(
          "Écoute de vidéos locales, reconnaissance vocale hors ligne et révision de vocabulaire.", "",
          "Tous droits réservés."),
      .allFiles = "Tous les fichiers",
      .upToDateTemplate = "Vous êtes à jour (Lumaread v{}).",
      .updateFailedTemplate = "Impossible de vérifier les mises à jour.\n\n{}",
      .downloadingOneTemplate = "↓ Téléchargement · {}%",
      .downloadingManyTemplate = "↓ Téléchargement ({}) · {}%",
      .downloadFailedTemplate = "✕ Échec du téléchargement : {}",
      .translationFailedTemplate = "✕ Échec de la traduction des sous-titres : {} (ouvrir pour réessayer)",
      .recentCompletedTemplate = "✓ Terminé : {}",
      .tooltipDownloadingTemplate = "Lumaread — Téléchargement ({}%) : {}",
      .tooltipDownloadingPlainTemplate = "Lumaread — Téléchargement ({}%)",
      .updateNotConfigured = "Cette version de Lumaread n’est pas configurée pour rechercher des mises à jour.",
  });
  // An optional name still needs two templates, as in the other copies: tooltipDownloading picks
  // the plain one rather than cutting the end off the longer one.
  all.push_back({
      .locale = "vi",
      .showApp = "Hiện cửa sổ",
      .openFolder = "Mở thư mục video",
      .preferences = "Cài đặt…",
      .checkUpdates = "Kiểm tra cập nhật…",
      .about = "Giới thiệu",
      .quit = "Thoát",
      .resumeAll = "Tiếp tục các lượt tải bị gián đoạn",
      .updateTitle = "Kiểm tra cập nhật",
      .aboutTitle = "Giới thiệu Lumaread",
      .aboutDesc = AboutDesc(
          "Luyện nghe video cục bộ, nhận dạng giọng nói ngoại tuyến và ôn tập từ vựng.", "",
          "Bảo lưu mọi quyền."),
      .allFiles = "Tất cả tệp",
      .upToDateTemplate = "Bạn đang dùng phiên bản mới nhất (Lumaread v{}).",
      .updateFailedTemplate = "Không thể kiểm tra cập nhật.\n\n{}",
      .downloadingOneTemplate = "↓ Đang tải xuống · {}%",
      .downloadingManyTemplate = "↓ Đang tải xuống ({}) · {}%",
      .downloadFailedTemplate = "✕ Tải xuống thất bại: {}",
      .translationFailedTemplate = "✕ Dịch phụ đề thất bại: {} (mở để thử lại)",
      .recentCompletedTemplate = "✓ Hoàn tất: {}",
      .tooltipDownloadingTemplate = "Lumaread — Đang tải xuống ({}%): {}",
      .tooltipDownloadingPlainTemplate = "Lumaread — Đang tải xuống ({}%)",
      .updateNotConfigured = "Bản dựng Lumaread này chưa được cấu hình để kiểm tra cập nhật.",
  });
  return all;
}

// Gives access to the one shared list. Since the vector is const and lives until the program ends,
// references to its elements stay valid while the program runs.
const std::vector<nativeCopy>& Copies() {
  // A function-local static is initialised on the first call, and the language guarantees that
  // this happens once even when several threads arrive together. It also avoids depending on the
  // order in which globals of different source files are set up.
  static const std::vector<nativeCopy> copies = BuildCopies();
  return copies;
}

// Which locale a normalised value ("zh-tw.utf-8") names; empty when none.
std::string LocaleOfValue(std::string_view v) {
  // The Traditional Chinese prefixes must be tried before the plain "zh" below, which matches them
  // as well; in the other order "zh-tw.utf-8" would give Simplified Chinese. "zh-hant" covers
  // values that name the script instead of a region.
  for (std::string_view p : {"zh-tw", "zh-hk", "zh-mo", "zh-hant"}) {
    if (v.starts_with(p)) return "zh-Hant";
  }
  // Only the start of the value is compared, so region and encoding play no part: "pt-br.utf-8"
  // gives "pt". "zh-cn" and "zh-hans" passed the loop above unmatched and end up as "zh" here.
  // Each prefix doubles as the locale code returned.
  for (std::string_view p : {"zh", "ja", "ko", "es", "pt", "fr", "vi", "en"}) {
    if (v.starts_with(p)) return std::string(p);
  }
  // An empty result, as for "de-de.utf-8", tells detectNativeLocale to go on to the next variable.
  return {};
}

// The updater's user-facing texts a check can end with, by locale:
// en, zh-Hant, ja, ko, es, pt, fr, vi (zh is the key itself).
struct UpdaterText {
  // Compared byte for byte with the start of the updater's message, so it must change together
  // with the text the updater produces; otherwise the message is shown untranslated.
  std::string_view key;
  // Indexed by UpdaterLocaleIndex, so the position alone decides the language. An entry with fewer
  // than eight texts still compiles and leaves the last ones empty.
  std::array<std::string_view, 8> text;
};
// No key here is the beginning of another, so the order of the entries has no influence on which
// one matches. A text ends without punctuation, because a ": detail" may be appended to it.
constexpr UpdaterText kUpdaterTexts[] = {
    {"检查更新失败",
     {"Update check failed", "檢查更新失敗", "アップデートの確認に失敗しました", "업데이트 확인에 실패했습니다",
      "No se pudo buscar actualizaciones", "Falha ao verificar atualizações", "Échec de la vérification des mises à jour",
      "Kiểm tra cập nhật thất bại"}},
    {"解析更新清单失败",
     {"Could not read the update manifest", "解析更新清單失敗", "アップデート情報を読み取れませんでした",
      "업데이트 정보를 읽을 수 없습니다", "No se pudo leer el manifiesto de actualización",
      "Não foi possível ler o manifesto de atualização", "Impossible de lire le manifeste de mise à jour",
      "Không đọc được tệp thông tin cập nhật"}},
    {"此版本未配置更新签名公钥",
     {"This build has no key to verify updates with", "此版本未設定更新簽章公鑰",
      "このビルドにはアップデートを検証する鍵がありません", "이 빌드에는 업데이트를 검증할 키가 없습니다",
      "Esta compilación no tiene una clave para verificar actualizaciones",
      "Esta compilação não tem uma chave para verificar atualizações",
      "Cette version n’a pas de clé pour vérifier les mises à jour", "Bản dựng này không có khóa để xác minh bản cập nhật"}},
    {"更新清单未签名",
     {"The update manifest is not signed", "更新清單未簽章", "アップデート情報に署名がありません", "업데이트 정보에 서명이 없습니다",
      "El manifiesto de actualización no está firmado", "O manifesto de atualização não está assinado",
      "Le manifeste de mise à jour n’est pas signé", "Tệp thông tin cập nhật chưa được ký"}},
    {"更新清单签名无效",
     {"The update manifest’s signature is not valid", "更新清單簽章無效", "アップデート情報の署名が無効です",
      "업데이트 정보의 서명이 올바르지 않습니다", "La firma del manifiesto de actualización no es válida",
      "A assinatura do manifesto de atualização não é válida", "La signature du manifeste de mise à jour n’est pas valide",
      "Chữ ký của tệp thông tin cập nhật không hợp lệ"}},
    {"更新清单的签名密钥与此版本不符",
     {"The update manifest was signed with a key this build does not trust", "更新清單的簽章金鑰與此版本不符",
      "アップデート情報はこのビルドが信頼しない鍵で署名されています", "업데이트 정보가 이 빌드가 신뢰하지 않는 키로 서명되었습니다",
      "El manifiesto de actualización está firmado con una clave en la que esta compilación no confía",
      "O manifesto de atualização foi assinado com uma chave em que esta compilação não confia",
      "Le manifeste de mise à jour est signé avec une clé que cette version ne reconnaît pas",
      "Tệp thông tin cập nhật được ký bằng khóa mà bản dựng này không tin cậy"}},
    {"更新下载地址无效",
     {"The update download address is invalid", "更新下載位址無效", "アップデートのダウンロード先が無効です",
      "업데이트 다운로드 주소가 잘못되었습니다", "La dirección de descarga de la actualización no es válida",
      "O endereço de download da atualização é inválido", "L’adresse de téléchargement de la mise à jour n’est pas valide",
      "Địa chỉ tải bản cập nhật không hợp lệ"}},
    {"更新下载地址必须使用 HTTPS",
     {"The update download address must use HTTPS", "更新下載位址必須使用 HTTPS",
      "アップデートのダウンロード先は HTTPS である必要があります", "업데이트 다운로드 주소는 HTTPS를 사용해야 합니다",
      "La dirección de descarga de la actualización debe usar HTTPS", "O endereço de download da atualização deve usar HTTPS",
      "L’adresse de téléchargement de la mise à jour doit utiliser HTTPS", "Địa chỉ tải bản cập nhật phải dùng HTTPS"}},
};

// Maps a locale code to its column in kUpdaterTexts: "en" gives 0, "ja" gives 2, "vi" gives 7. The
// result is -1 for "zh" and for a code not in the list.
int UpdaterLocaleIndex(std::string_view locale) {
  // Must keep the same order as the texts in each UpdaterText. The loop bound and the array size
  // there are both written as 8, so a further language means changing all three.
  static constexpr std::string_view kOrder[] = {"en", "zh-Hant", "ja", "ko", "es", "pt", "fr", "vi"};
  for (int i = 0; i < 8; ++i) {
    if (kOrder[i] == locale) return i;
  }
  return -1;
}

}  // namespace

// Looks for the entry whose key is the whole error or is followed by ": ". With the English copy,
// "检查更新失败: timeout" matches the first key, leaves ": timeout" as the rest, and becomes "Update
// check failed: timeout".
std::string translateUpdaterError(const nativeCopy& copy, std::string_view error) {
  int index = UpdaterLocaleIndex(copy.locale);
  if (index < 0) return std::string(error);  // zh: the texts are its own
  for (const auto& t : kUpdaterTexts) {
    if (error == t.key) return std::string(t.text[index]);
    // The separator is required so that a longer message which merely begins like a key is not
    // half translated. The substr call cannot go out of range, because starts_with has already
    // shown that the error is at least as long as the key.
    if (error.starts_with(t.key) && error.substr(t.key.size()).starts_with(": ")) {
      // The rest still begins with ": ", so it joins the translated text without a separator being
      // added.
      return std::string(t.text[index]) + std::string(error.substr(t.key.size()));
    }
  }
  // A message without an entry is passed on whole, which keeps its information even though its
  // language may not be the copy's.
  return std::string(error);
}

namespace {

// Returns a view into the process environment, not a copy, so it must be used before that variable
// is changed or removed. An unset variable and an empty one look the same to the caller.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  // getenv returns null for an unset variable, and a string_view must not be built from a null
  // pointer.
  return v == nullptr ? std::string_view() : std::string_view(v);
}

}  // namespace

std::string nativeCopy::upToDate(std::string_view version) const {
  // fmt::runtime is needed because the template is only known at run time, so fmt cannot check it
  // while compiling. A malformed template, or one with more placeholders than arguments, throws
  // fmt::format_error when the text is requested.
  return fmt::format(fmt::runtime(upToDateTemplate), version);
}
// The error goes in as given. A caller that wants it in the copy's language passes it through
// translateUpdaterError first.
std::string nativeCopy::updateFailed(std::string_view error) const {
  return fmt::format(fmt::runtime(updateFailedTemplate), error);
}
std::string nativeCopy::downloadingStatus(int count, int percent) const {
  // Everything below two, zero included, takes the template without a count: a count of 0 at 5
  // percent reads "↓ Downloading · 5%".
  if (count < 2) return fmt::format(fmt::runtime(downloadingOneTemplate), percent);
  // The placeholders carry no numbers and are filled from left to right, so each locale's template
  // must name the count before the percentage. A count of 3 at 37 percent gives "↓ Downloading (3)
  // · 37%".
  return fmt::format(fmt::runtime(downloadingManyTemplate), count, percent);
}
std::string nativeCopy::translationFailed(std::string_view name) const {
  return fmt::format(fmt::runtime(translationFailedTemplate), name);
}

// The name is an argument and not part of the format string, so braces in a title are printed and
// not read as placeholders. The same holds for the other methods that take a name.
std::string nativeCopy::downloadFailed(std::string_view name) const {
  return fmt::format(fmt::runtime(downloadFailedTemplate), name);
}
std::string nativeCopy::recentCompleted(std::string_view name) const {
  return fmt::format(fmt::runtime(recentCompletedTemplate), name);
}
// An empty name selects the plain template, which avoids a tooltip that ends in a colon with
// nothing after it. The percentage is printed as passed, without limiting it to 0 to 100.
std::string nativeCopy::tooltipDownloading(int percent, std::string_view name) const {
  if (name.empty()) return fmt::format(fmt::runtime(tooltipDownloadingPlainTemplate), percent);
  return fmt::format(fmt::runtime(tooltipDownloadingTemplate), percent, name);
}

// Compares codes without normalising them, so a raw value such as "pt-br" must go through
// detectNativeLocale first. The reference points into the shared list and need not be copied to be
// kept.
const nativeCopy& getNativeCopy(std::string_view locale) {
  for (const nativeCopy& c : Copies()) {
    if (c.locale == locale) return c;
  }
  // The front element is the English copy, which rests on the order in BuildCopies.
  return Copies().front();
}

// Takes the values as parameters so that the choice can be tested without touching the
// environment. The first value that names a supported language wins; with "C", "" and
// "fr_FR.UTF-8" the first two are skipped and the result is "fr".
std::string detectNativeLocale(std::string_view lcAll, std::string_view lcMessages,
                               std::string_view lang) {
  for (std::string_view raw : {lcAll, lcMessages, lang}) {
    // LocaleOfValue compares with lower-case, hyphenated prefixes, so the value is brought into
    // that form first: "  ko_KR.UTF-8  " becomes "ko-kr.utf-8".
    std::string v = LowerAscii(text::TrimSpace(raw));
    for (char& c : v) {
      if (c == '_') c = '-';
    }
    // "C" and "POSIX" name the standard locale and no language. A form such as "C.UTF-8" is not
    // caught by this test but ends the same way, since LocaleOfValue has no prefix for it.
    if (v.empty() || v == "c" || v == "posix") continue;
    // A variable that is set to an unsupported language does not end the search: "de_DE.UTF-8" in
    // LC_ALL still lets "ko_KR.UTF-8" in LANG decide.
    if (std::string locale = LocaleOfValue(v); !locale.empty()) return locale;
  }
  return "en";
}

// Reads the environment afresh on each call and keeps nothing, so a later change of the variables
// shows in the next result. The three views are used up before the call returns.
std::string detectNativeLocale() {
  return detectNativeLocale(Env("LC_ALL"), Env("LC_MESSAGES"), Env("LANG"));
}

}  // namespace lumaread::desktop
