// The text interface of TIOParamsVals: keys, parsing and formatting of the
// values, SetProperty, GetProperty and the list of keys, all driven by the
// field table.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "image/io_params.h"
#include "image/io_params_fields.h"

namespace glassmere {

using namespace io_params_fields;

namespace {

// One lookup target: the field a key names and, for an array field, which element of it; scalar
// keys and aliases use element 0.
struct TKeyRef {
  const TField* field;
  int element;
};

// Appends the index in decimal, so key "K" with index 12 gives "K12"; PropertyKeys builds the same
// texts, so every listed element key is one KeyMap resolves.
std::string ElementKey(const std::string& key, int i) { return key + std::to_string(i); }

const std::unordered_map<std::string, TKeyRef>& KeyMap() {
  // Built once, on the first call, from the field table and shared by SetProperty and GetProperty.
  // emplace keeps the first entry, so when two fields produce the same key text the earlier table
  // entry wins. Lookups pass the upper-cased key, so a table key only matches as far as it is
  // written in upper case.
  static const std::unordered_map<std::string, TKeyRef> map = [] {
    std::unordered_map<std::string, TKeyRef> m;
    for (const TField& f : Table()) {
      if (f.flags & kNoKey) continue;
      if (f.elements > 0) {
        // An array field gets only its numbered keys; neither its bare key nor its alias is
        // registered.
        for (int i = 0; i < f.elements; ++i) m.emplace(ElementKey(f.key, i), TKeyRef{&f, i});
      } else {
        m.emplace(f.key, TKeyRef{&f, 0});
        if (f.alias) m.emplace(f.alias, TKeyRef{&f, 0});
      }
    }
    return m;
  }();
  return map;
}

// ---- text conversions ------------------------------------------------------------

std::string StripControls(const std::string& s) {
  // Drops bytes 0..31 and 127 only; bytes from 128 up are kept, so multi-byte UTF-8 text passes
  // through intact.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) out.push_back(c);
  }
  return out;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

bool ParseInt(const std::string& text, int& out) {
  std::string s = Trim(text);
  // std::from_chars rejects a leading '+', so it is removed first; " +42 " becomes "42" and parses
  // as 42.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  long long v = 0;
  const char* end = s.data() + s.size();
  // Parsing into long long and then range-checking makes a text such as "3000000000" fail instead
  // of wrapping; any trailing character, as in "12px", also fails because ptr must reach end.
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || ptr != end || v < INT32_MIN || v > INT32_MAX) return false;
  out = int(v);
  return true;
}

bool ParseDoubleOnce(const std::string& text, double& out) {
  std::string s = Trim(text);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  double v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // from_chars accepts "inf" and "nan" spellings; isfinite turns those into failures, and out is
  // left untouched on any failure.
  if (s.empty() || ec != std::errc() || ptr != end || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// The number format is the C one ("." decimal separator). A text that fails
// is tried once more with its first "," turned into "." (or, without a comma,
// its first "." turned into ",").
bool ParseDouble(const std::string& text, double& out) {
  if (ParseDoubleOnce(text, out)) return true;
  std::string s = text;
  // "1,5" fails the first try and becomes "1.5", giving 1.5; only the first comma changes, so
  // "1,000" parses as 1.
  if (size_t c = s.find(','); c != std::string::npos) s[c] = '.';
  else if (size_t d = s.find('.'); d != std::string::npos) s[d] = ',';
  else return false;
  return ParseDoubleOnce(s, out);
}

bool ParseBool(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Case-insensitive and untrimmed: "true", "t" and "1" give true, while " true", "yes" or "" give
  // false, so a Bool key never rejects a value.
  return u == "1" || u == "TRUE" || u == "T";
}

// "r,g,b", each part trimmed; a part that is not a number counts as 0, and
// parts are clamped to 0..255.
TRGB ParseRGB(const std::string& s) {
  int parts[3] = {0, 0, 0};
  size_t pos = 0;
  // Missing parts stay 0 and parts after the third are ignored: "300, 20,x" gives 255 (clamped),
  // 20 (trimmed) and 0 (not a number). A trailing comma leaves pos at the end, where the empty
  // part reads as 0.
  for (int i = 0; i < 3 && pos <= s.size(); ++i) {
    size_t comma = s.find(',', pos);
    const std::string part = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    int v = 0;
    if (ParseInt(part, v)) parts[i] = std::clamp(v, 0, 255);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return MakeTRGB(uint8_t(parts[0]), uint8_t(parts[1]), uint8_t(parts[2]));
}

std::string FormatRGB(TRGB c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// to_chars without a format gives the shortest C-notation text that reads back to the same double,
// such as "0.1" or "1e+20", which ParseDouble accepts.
std::string FormatDouble(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("0");
}

// "YYYY-MM-DD", then " HH:MM:SS" when the time of day is not midnight.
std::string FormatDate(TDateTime t) {
  using namespace std::chrono;
  // floor rounds toward the past, so an instant before the epoch still gets its own day and a time
  // of day between 0 and just under 24 hours.
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> tod(t - day);
  char buf[48];
  if (tod.to_duration().count() == 0)
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                  int(tod.minutes().count()), int(tod.seconds().count()));
  return buf;
}

bool ParseDate(const std::string& text, TDateTime& out) {
  using namespace std::chrono;
  const std::string s = Trim(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, n = 0;
  // %n records how many characters the date part used; %d also skips white space before each
  // number.
  if (std::sscanf(s.c_str(), "%d-%d-%d%n", &y, &mo, &d, &n) != 3) return false;
  if (size_t(n) < s.size()) {
    int n2 = 0;
    const char* rest = s.c_str() + n;
    // The date must be followed by exactly one ' ' or 'T', then three colon-separated numbers and
    // nothing more; the length sum rejects trailing text such as fractional seconds or a zone
    // suffix.
    if ((*rest != ' ' && *rest != 'T') ||
        std::sscanf(rest + 1, "%d:%d:%d%n", &h, &mi, &se, &n2) != 3 ||
        size_t(n) + 1 + size_t(n2) != s.size())
      return false;
  }
  // Checked before the chrono types are built, so out-of-range numbers never reach the narrower
  // year, month and day types.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  const year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  // ok() rejects days past the end of the month, such as day 31 of month 4 or day 29 of month 2 in
  // a non-leap year.
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return false;
  out = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se);
  return true;
}

// Reads a value of the key's kind; false when the text is not one.
bool ParseValue(const TField& f, const std::string& s, TValue& out) {
  // Bool, String and RGB accept any text; Int, Double and Date fail on bad syntax, and Enum takes
  // only an integer from 0 to enumCount-1, never a name.
  switch (f.kind) {
    case TIOParamKind::Int: {
      int v;
      if (!ParseInt(s, v)) return false;
      out = v;
      return true;
    }
    case TIOParamKind::Enum: {
      int v;
      if (!ParseInt(s, v) || v < 0 || v >= f.enumCount) return false;
      out = v;
      return true;
    }
    case TIOParamKind::Double: {
      double v;
      if (!ParseDouble(s, v)) return false;
      out = v;
      return true;
    }
    case TIOParamKind::Bool: out = ParseBool(s); return true;
    case TIOParamKind::String: out = s; return true;
    case TIOParamKind::RGB: out = ParseRGB(s); return true;
    case TIOParamKind::Date: {
      TDateTime t;
      if (!ParseDate(s, t)) return false;
      out = t;
      return true;
    }
  }
  return false;
}

std::string FormatValue(const TValue& v) {
  struct {
    // An empty value formats as an empty string and bools as "1" or "0", which ParseBool reads
    // back, so GetProperty output can be fed back to SetProperty.
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(int i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(double d) const { return FormatDouble(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(TRGB c) const { return FormatRGB(c); }
    std::string operator()(TDateTime t) const { return FormatDate(t); }
  } visitor;
  return std::visit(visitor, v);
}

std::string NormalizeKey(const std::string& key) {
  // Control characters are removed before upper-casing, so "ab\tc" and "ABC" name the same key.
  std::string k = StripControls(key);
  for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

// "COLORMAPITEM<n>": true with the index when key has that form.
bool ColorMapItemIndex(const std::string& key, long long& index) {
  static const std::string prefix = "COLORMAPITEM";
  // Everything after the prefix must be the index: "COLORMAPITEM12" gives 12, while "COLORMAPITEM"
  // alone or "COLORMAPITEM1x" give false. from_chars accepts '-', so a negative index returns true
  // and is then rejected by the callers' range checks.
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return false;
  const char* b = key.data() + prefix.size();
  const char* e = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(b, e, index);
  return ec == std::errc() && ptr == e;
}

}  // namespace

void TIOParamsVals::SetProperty(const std::string& key, const std::string& value) {
  // Nothing is reported back: unknown keys, read-only fields and out-of-range colour-map indices
  // are ignored silently. Colour-map items are tested before the field table, so they need no
  // table entries.
  const std::string k = NormalizeKey(key);
  const std::string v = StripControls(value);
  long long item = 0;
  if (ColorMapItemIndex(k, item)) {
    // The index must be below both fColorMapCount and the vector's size; ParseRGB never fails, so
    // any text is stored, with unparsable parts as 0.
    if (item >= 0 && item < fColorMapCount && item < (long long)fColorMap.size())
      fColorMap[size_t(item)] = ParseRGB(v);
    return;
  }
  const auto& map = KeyMap();
  const auto it = map.find(k);
  if (it == map.end()) return;
  const TField& f = *it->second.field;
  // A field without put counts as read-only even when it has a setter, the same rule PropertyKeys
  // reports.
  if ((f.flags & kRO) || !f.put) return;
  TValue parsed;
  if (!ParseValue(f, v, parsed)) {
    // A value that does not parse resets the field to its table default, except for Date fields
    // and defaults holding the variant's alternative 0, which keep the current value.
    if (f.kind == TIOParamKind::Date || f.def.index() == 0) return;  // left unchanged
    parsed = f.def;
  }
  // A setter receives the whole value and no element index, and it takes precedence over put,
  // array fields included.
  if (f.setter) f.setter(*this, parsed);
  else f.put(*this, parsed, it->second.element);
}

std::string TIOParamsVals::GetProperty(const std::string& key) const {
  const std::string k = NormalizeKey(key);
  long long item = 0;
  if (ColorMapItemIndex(k, item)) {
    if (item >= 0 && item < fColorMapCount && item < (long long)fColorMap.size())
      return FormatRGB(fColorMap[size_t(item)]);
    return "INVALID PROPERTY";
  }
  const auto& map = KeyMap();
  const auto it = map.find(k);
  if (it == map.end()) return "INVALID PROPERTY";
  // Read-only keys are readable too; the element index picks the entry of an array field.
  return FormatValue(it->second.field->get(*this, it->second.element));
}

// Lists keys in table order with the same skipping and expansion as KeyMap; ro combines kRO with a
// missing put, matching what SetProperty refuses.
std::vector<TIOPropertyKey> TIOParamsVals::PropertyKeys() {
  std::vector<TIOPropertyKey> keys;
  for (const TField& f : Table()) {
    if (f.flags & kNoKey) continue;
    const bool ro = (f.flags & kRO) || !f.put;
    if (f.elements > 0) {
      for (int i = 0; i < f.elements; ++i)
        keys.push_back({ElementKey(f.key, i), f.kind, ro, f.enumCount});
    } else {
      keys.push_back({f.key, f.kind, ro, f.enumCount});
      if (f.alias) keys.push_back({f.alias, f.kind, ro, f.enumCount});
    }
  }
  return keys;
}

}  // namespace glassmere
