/*
 * Maps feed error codes to fixed English and Arabic texts. feed_error_message looks a code up in
 * one constant table and chooses the language, and fmt_feed_error calls it twice to show both
 * texts side by side.
 */
#include "qo-launcher-feed/feed_error.h"

#include <array>

#include <fmt/format.h>

namespace qo::feed {
namespace {

struct TextPair {
  std::string_view en;
  std::string_view ar;
};

// The row number is the FeedError code, so rows must stay in enum order. A row beyond
// kFeedErrorCount does not compile, but a missing one would leave empty texts at the end without
// an error.
constexpr std::array<TextPair, kFeedErrorCount> kTexts{{
    {"The download channel is not signed yet, so trust was refused. Installing and updating are disabled.",
     "قناة التنزيل غير موقّعة بعد، لذا رُفضت الثقة بها. التثبيت والتحديث معطّلان."},
    {"The download index signature is invalid. Installing and updating are disabled.",
     "توقيع فهرس التنزيلات غير صالح. التثبيت والتحديث معطّلان."},
    {"The download index has expired. Refresh it before installing or updating.",
     "انتهت صلاحية فهرس التنزيلات. حدّثه قبل التثبيت أو التحديث."},
    {"The download index is dated in the future. Check this computer's clock.",
     "تاريخ فهرس التنزيلات يقع في المستقبل. تحقّق من ساعة هذا الجهاز."},
    {"The download index or signature exceeds the allowed size.",
     "حجم فهرس التنزيلات أو توقيعه يتجاوز الحد المسموح."},
    {"The download index could not be read.", "تعذّرت قراءة فهرس التنزيلات."},
    {"The download index format is unsupported.", "صيغة فهرس التنزيلات غير مدعومة."},
    {"The download index contains invalid release data.", "يحتوي فهرس التنزيلات على بيانات إصدار غير صالحة."},
    {"The download address is invalid.", "عنوان التنزيل غير صالح."},
    {"The release manifest does not match the download index.", "بيانات الإصدار لا تطابق فهرس التنزيلات."},
    {"The downloaded file has an unexpected size. Installation was refused.",
     "حجم الملف المنزّل لا يطابق الحجم المتوقع. أُلغي التثبيت."},
    {"The downloaded file failed its integrity check. Installation was refused.",
     "تعذّر التحقق من سلامة الملف المنزّل. أُلغي التثبيت."},
    {"The downloaded file could not be read for verification.",
     "تعذّرت قراءة الملف المنزّل للتحقق من سلامته."},
}};

}  // namespace

std::string_view feed_error_message(FeedError error, std::string_view language) {
  const auto code = static_cast<std::uint8_t>(error);
  // An enum can hold a byte that is no code, such as a cast 255, so the range is tested before the
  // table is indexed.
  if (code >= kFeedErrorCount) return {};
  // "ar" and "ar-EG" choose Arabic; "AR", "a" and an empty language get English, as the comparison
  // is by exact bytes.
  const bool arabic = language.size() >= 2 && language.substr(0, 2) == "ar";
  return arabic ? kTexts[code].ar : kTexts[code].en;
}

std::string fmt_feed_error(FeedError error) {
  return fmt::format("{} / {}", feed_error_message(error, "en"), feed_error_message(error, "ar"));
}

}  // namespace qo::feed
