#include "ui/state/product_keywords.h"

namespace qo::ui {

// Words a user types for what the product does, not for its name, which the
// search already holds. The vault has no line, and neither has qosync: like
// the vault it comes with the desktop family rather than as an app with a
// repository of its own, and its name and tagline already say all it does.
extern const std::array<ProductKeywordLine, 13> PRODUCT_KEYWORDS = {{
    {"qostudio", "studio photo image picture editor retouch استوديو صور صورة تحرير محرر تعديل"},
    {"qocanvas", "canvas paint painting drawing sketch illustration لوحة رسم تلوين رسام فرشاة"},
    {"qoframe", "frame video film movie clips editing فيديو مونتاج مقاطع أفلام فيلم"},
    {"qonotes", "notes notebook memo journal wiki ملاحظات ملاحظة مذكرات تدوين دفتر"},
    {"qoplanner", "planner tasks todo projects calendar schedule مخطط مهام تقويم مشاريع جدولة تخطيط"},
    {"qomail", "mail email inbox messages بريد البريد رسائل إيميل إلكتروني"},
    {"qosheets", "sheets spreadsheet tables charts formulas جداول جدول بيانات رسوم بيانية معادلات"},
    {"qoforge", "forge ide code coding programming developer build برمجة كود شيفرة مطور تطوير"},
    {"qoterminal", "terminal console shell command cli طرفية الطرفية سطر الأوامر"},
    {"qoprobe", "probe network traffic http api inspector debugging شبكة الشبكة فحص تحليل حركة"},
    {"qoshield", "shield security antivirus malware threats protection حماية أمان فيروسات تهديدات"},
    {"qokeys", "keys ssh gpg signing keychain مفاتيح مفتاح توقيع تشفير"},
    {"qodrive", "drive cloud storage files folders sharing سحابة سحابي تخزين ملفات مجلدات مشاركة"},
}};

std::optional<std::string_view> product_keyword_line(std::string_view id) {
  for (const auto& row : PRODUCT_KEYWORDS) {
    if (row.id == id) return row.line;
  }
  return std::nullopt;
}

}  // namespace qo::ui
