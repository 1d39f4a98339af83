// VARIANT: initialisation, release, copies and conversions between the automation types.
#include <platform/com.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "ole_date.h"
#include "out_of_memory.h"

namespace {
// Releases, copies and converts VARIANT values, in which a type tag says which union member is
// live. A conversion enters at VariantChangeType, which resolves a by-reference source, lets
// Coerce build the result in a separate variant and only then replaces the target. Coerce passes
// numbers, dates and booleans through one wide Number and out again through NumberTo, so rounding
// and range checks sit in one place; text is parsed into that Number or formatted from the source.
// No state is kept between calls. A target given to VariantCopy or VariantChangeType must already
// be initialised, because its old contents are released first.
bool IsKnownType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// VT_VARIANT is accepted only together with VT_BYREF, and VT_EMPTY and VT_NULL only without it,
// since they have no data to point to. A tag with any other modifier bit matches no case in
// IsKnownType and is refused.
bool IsValidType(VARTYPE vt) {
    if ((vt & VT_BYREF) != 0) {
        VARTYPE base = VARTYPE(vt & ~VT_BYREF);
        return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && IsKnownType(base));
    }
    return IsKnownType(vt);
}

// The types that can pass through Number. VT_CY and VT_ERROR are known but not listed here, so
// Coerce can only copy them unchanged or turn them into VT_EMPTY.
bool IsNumericType(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

// A numeric value of any source type, exactly: long double holds every 64-bit integer.
typedef long double Number;

// The caller must have checked the tag with IsNumericType; any other tag yields 0, which cannot be
// told from a real zero.
Number NumberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
            return v.lVal;
        case VT_UI4:
            return v.ulVal;
        case VT_INT:
            return v.intVal;
        case VT_UINT:
            return v.uintVal;
        case VT_I8:
            return Number(v.llVal);
        case VT_UI8:
            return Number(v.ullVal);
        case VT_R4:
            return v.fltVal;
        case VT_R8:
            return v.dblVal;
        case VT_DATE:
            return v.date;
        case VT_BOOL:
            // Any nonzero boolVal counts as true and becomes exactly -1, whatever bits the variant
            // held.
            return v.boolVal != VARIANT_FALSE ? -1 : 0;
        default:
            return 0;
    }
}

// Automation rounds fractions half to even ("banker's rounding").
Number RoundHalfEven(Number x) {
    // Flooring goes towards minus infinity, so diff is never negative for a finite x and the same
    // tests serve both signs: -2.5 gives floor -3 and diff 0.5.
    Number floor = std::floor(x);
    Number diff = x - floor;
    if (diff > 0.5L)
        return floor + 1;
    if (diff < 0.5L)
        return floor;
    // Exactly halfway, the even neighbour wins: 2.5 stays at 2, 3.5 goes to 4, and -2.5 has the
    // odd floor -3 and goes to -2.
    return std::fmod(floor, 2.0L) == 0 ? floor : floor + 1;
}

template <class T>
HRESULT ToInteger(Number x, bool fromBool, T* out) {
    // NaN must be caught here, because both range comparisons further down would be false for it
    // and let it reach the cast.
    if (std::isnan(x))
        return DISP_E_OVERFLOW;
    // True is -1; an unsigned target holds it as its largest value.
    if (fromBool && x != 0 && !std::numeric_limits<T>::is_signed) {
        *out = std::numeric_limits<T>::max();
        return S_OK;
    }
    // Rounding comes before the range check, so the rounded value decides: for an unsigned byte,
    // 255.4 becomes 255 and fits, 255.5 becomes 256 and overflows, and -0.5 becomes 0 and fits.
    Number r = RoundHalfEven(x);
    // The check must precede the cast, since converting a floating value outside the range of T is
    // undefined behaviour. Infinities stay infinite through the rounding and are rejected here.
    if (r < Number(std::numeric_limits<T>::min()) || r > Number(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    *out = T(r);
    return S_OK;
}

// The range a number converted to a date must fall in: 1 January 100 to 31 December 9999, 23:59:59.
constexpr double kMinDate = -657434.0;
// The fraction stops just short of 1, so the last day is allowed up to its final second while
// 2958466 is refused.
constexpr double kMaxDate = 2958465.9999999;

// The text of a date in the English form "M/D/YYYY h:mm:ss AM": the date alone at midnight, the time
// alone on 30 December 1899. False for a value that is no valid date.
bool DateText(double date, std::string* text) {
    OleMoment moment;
    if (!OleMomentOf(date, moment))
        return false;
    const std::chrono::year_month_day day(moment.day);
    char part[64];
    text->clear();
    // The zero day stands for "no date", so its date part is left out. Midnight on that day still
    // prints as "12:00:00 AM", because the time condition below also tests for it; the text is
    // therefore never empty.
    if (moment.day != OLE_DAY_ZERO) {
        std::snprintf(part, sizeof part, "%u/%u/%d", unsigned(day.month()), unsigned(day.day()),
                      int(day.year()));
        *text = part;
    }
    if (moment.nSecond != 0 || moment.day == OLE_DAY_ZERO) {
        // nSecond counts seconds since midnight: 47109 splits into 13 hours, 5 minutes and 9
        // seconds, printed as "1:05:09 PM".
        const long h = moment.nSecond / 3600, mi = (moment.nSecond / 60) % 60, s = moment.nSecond % 60;
        // A 12-hour clock has no hour 0, so hours 0 and 12 both show as 12, told apart by AM and
        // PM.
        const long h12 = h % 12 == 0 ? 12 : h % 12;
        std::snprintf(part, sizeof part, "%ld:%02ld:%02ld %s", h12, mi, s, h < 12 ? "AM" : "PM");
        if (!text->empty())
            *text += ' ';
        *text += part;
    }
    return true;
}

// Parses a date "M/D/YYYY" or "YYYY-MM-DD", a time "h:mm[:ss] [AM|PM]", or a date followed by a time.
bool ParseDate(const std::string& s, double* date) {
    size_t i = 0;
    auto skipSpaces = [&] {
        while (i < s.size() && s[i] == ' ') ++i;
    };
    // Reads at most maxDigits digits at i and moves i past them; false when there is none. The
    // limit keeps v far from overflow, and surplus digits stay behind for the next check to reject
    // or consume.
    auto number = [&](long* value, size_t maxDigits) {
        size_t start = i;
        long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits)
            v = v * 10 + (s[i++] - '0');
        *value = v;
        return i > start;
    };
    skipSpaces();
    OleMoment moment;
    bool haveDate = false;
    // A leading number may be a month, a year or an hour. Its position is kept so that "10:30",
    // where no date separator follows the 10, can be read again as a time.
    size_t save = i;
    long a, b, c;
    if (number(&a, 4) && i < s.size() && (s[i] == '/' || s[i] == '-')) {
        char sep = s[i++];
        // Both separators must be the same, so "3/15-2024" fails.
        if (!number(&b, 2) || i >= s.size() || s[i] != sep)
            return false;
        ++i;
        if (!number(&c, 4))
            return false;
        // The separator decides the field order: "3/15/2024" is month, day, year, and "2024-03-15"
        // is year, month, day. A short year is taken as written, with no century added.
        long y = sep == '/' ? c : a;
        long m = sep == '/' ? a : b;
        long d = sep == '/' ? b : c;
        if (m > 12 || d > 31)  // beyond what std::chrono's fields hold
            return false;
        const std::chrono::year_month_day day{std::chrono::year(int(y)), std::chrono::month(unsigned(m)),
                                              std::chrono::day(unsigned(d))};
        if (!IsOleDay(day))
            return false;
        moment.day = std::chrono::sys_days(day);
        haveDate = true;
        skipSpaces();
    } else {
        i = save;
    }
    // Anything left after the date must be a complete time. With nothing left, a date is enough by
    // itself, but blank text fails in the last branch.
    if (i < s.size()) {
        long h, mi, sec = 0;
        if (!number(&h, 2) || i >= s.size() || s[i] != ':')
            return false;
        ++i;
        if (!number(&mi, 2))
            return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!number(&sec, 2))
                return false;
        }
        skipSpaces();
        // Exactly two characters left can only be the AM or PM suffix, with or without a space
        // before it.
        if (i + 2 == s.size()) {
            std::string suffix = s.substr(i);
            for (char& ch : suffix) ch = char(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
            if (suffix != "AM" && suffix != "PM")
                return false;
            if (h < 1 || h > 12)
                return false;
            // The remainder turns 12 into 0 before the afternoon offset is added: 12 AM gives 0,
            // 12 PM gives 12 and 1 PM gives 13. The 1 to 12 check has to come first, or "13:00 PM"
            // would pass as 13.
            h = h % 12 + (suffix == "PM" ? 12 : 0);
            i = s.size();
        }
        skipSpaces();
        // Covers 24-hour times and trailing characters alike; 24:00 and a leap second of 60 are
        // refused.
        if (i != s.size() || h > 23 || mi > 59 || sec > 59)
            return false;
        moment.nSecond = h * 3600 + mi * 60 + sec;
    } else if (!haveDate) {
        return false;
    }
    *date = OleDateOf(moment);
    return true;
}

// The text as ASCII without surrounding blanks; false when it holds other characters.
bool AsciiText(BSTR text, std::string* out) {
    // The length comes from the BSTR's own prefix, and a null BSTR has length 0, so it reads as
    // empty text. Embedded null characters are kept and left for the parsers to reject.
    UINT n = SysStringLen(text);
    out->clear();
    for (UINT k = 0; k < n; ++k) {
        if (text[k] > 0x7F)
            return false;
        out->push_back(char(text[k]));
    }
    size_t first = out->find_first_not_of(" \t");
    // Blank text succeeds with an empty string; each parser then decides what that means, and both
    // ParseNumber and ParseDate refuse it.
    if (first == std::string::npos) {
        out->clear();
        return true;
    }
    size_t last = out->find_last_not_of(" \t");
    *out = out->substr(first, last - first + 1);
    return true;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    // Equal lengths are required first, which also keeps b[k] inside the literal during the loop.
    if (a.size() != std::strlen(b))
        return false;
    for (size_t k = 0; k < a.size(); ++k) {
        char c = a[k] >= 'a' && a[k] <= 'z' ? char(a[k] - 'a' + 'A') : a[k];
        char d = b[k] >= 'a' && b[k] <= 'z' ? char(b[k] - 'a' + 'A') : b[k];
        if (c != d)
            return false;
    }
    return true;
}

// A number in a text: decimal with fraction and exponent, or "&H" hexadecimal, "&O" octal.
HRESULT ParseNumber(BSTR text, Number* out) {
    std::string s;
    if (!AsciiText(text, &s) || s.empty())
        return DISP_E_TYPEMISMATCH;
    // At least one character must follow the prefix; a bare "&H" falls through and fails on the
    // '&' in the decimal scan.
    if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
        int base = s[1] == 'H' || s[1] == 'h' ? 16 : 8;
        unsigned long long v = 0;
        // The digits are read as unsigned, so "&HFF" gives 255 and "&O17" gives 15, while a sign
        // after the prefix is a type mismatch. Whether the value fits the target type is checked
        // later by NumberTo.
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
        if (ec == std::errc::result_out_of_range)
            return DISP_E_OVERFLOW;
        if (ec != std::errc() || end != s.data() + s.size())
            return DISP_E_TYPEMISMATCH;
        *out = Number(v);
        return S_OK;
    }
    // from_chars takes a minus sign but no plus sign.
    size_t start = s[0] == '+' ? 1 : 0;
    // Without this test, skipping the plus would let "+-5" be read as -5.
    if (start == 1 && s.size() > 1 && (s[1] == '+' || s[1] == '-'))
        return DISP_E_TYPEMISMATCH;
    // from_chars also reads "inf" and "nan", which are no numbers of automation.
    bool digit = false;
    // This scan only filters characters, so thousands separators and currency signs are refused
    // here, while misplaced signs such as "1-2" pass and are caught below.
    for (size_t k = start; k < s.size(); ++k) {
        char c = s[k];
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+')
            return DISP_E_TYPEMISMATCH;
    }
    if (!digit)
        return DISP_E_TYPEMISMATCH;
    Number v = 0;
    auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    // The whole text must be consumed: "1-2" parses as 1 and stops at the minus, leaving end short
    // of the text's end.
    if (ec != std::errc() || end != s.data() + s.size())
        return DISP_E_TYPEMISMATCH;
    *out = v;
    return S_OK;
}

// Expects a numeric type other than VT_DATE and VT_BOOL, which Coerce formats itself.
std::string NumberText(const VARIANT& v) {
    char text[64];
    switch (v.vt) {
        case VT_R4:
            // Seven significant digits hide the noise of widening to double: a float 0.1 prints as
            // "0.1", not 0.100000001490116. The 15 digits for VT_R8 do the same for binary
            // fractions.
            std::snprintf(text, sizeof text, "%.7G", double(v.fltVal));
            break;
        case VT_R8:
            std::snprintf(text, sizeof text, "%.15G", v.dblVal);
            break;
        // Kept apart from the default case because values above the signed 64-bit maximum would
        // not fit in the long long used there.
        case VT_UI8:
            std::snprintf(text, sizeof text, "%llu", (unsigned long long)v.ullVal);
            break;
        default:
            std::snprintf(text, sizeof text, "%lld", (long long)NumberOf(v));
            break;
    }
    return text;
}

// The caller owns the returned string. Null means only that allocation failed; an empty s gives a
// real BSTR of length zero.
BSTR AsciiBstr(const std::string& s) {
    BSTR b = SysAllocStringLen(nullptr, UINT(s.size()));
    if (b == nullptr)
        return nullptr;
    for (size_t k = 0; k < s.size(); ++k) b[k] = OLECHAR(static_cast<unsigned char>(s[k]));
    return b;
}

// The tag is written before the value is checked, so after a failure out may carry a type without
// a valid value. Coerce therefore passes a local variant and copies it only on success.
HRESULT NumberTo(Number x, bool fromBool, VARTYPE vt, VARIANT* out) {
    HRESULT hr = S_OK;
    out->vt = vt;
    switch (vt) {
        case VT_I1:
            hr = ToInteger(x, fromBool, &out->cVal);
            break;
        case VT_UI1:
            hr = ToInteger(x, fromBool, &out->bVal);
            break;
        case VT_I2:
            hr = ToInteger(x, fromBool, &out->iVal);
            break;
        case VT_UI2:
            hr = ToInteger(x, fromBool, &out->uiVal);
            break;
        case VT_I4:
            hr = ToInteger(x, fromBool, &out->lVal);
            break;
        case VT_UI4:
            hr = ToInteger(x, fromBool, &out->ulVal);
            break;
        case VT_INT:
            hr = ToInteger(x, fromBool, &out->intVal);
            break;
        case VT_UINT:
            hr = ToInteger(x, fromBool, &out->uintVal);
            break;
        case VT_I8:
            hr = ToInteger(x, fromBool, &out->llVal);
            break;
        case VT_UI8:
            hr = ToInteger(x, fromBool, &out->ullVal);
            break;
        case VT_R4:
            // The comparison is made in the wide type, before narrowing. Infinities exceed the
            // maximum, so neither they nor NaN ever reach a float or double result.
            if (std::isnan(x) || std::fabs(x) > std::numeric_limits<FLOAT>::max())
                return DISP_E_OVERFLOW;
            out->fltVal = FLOAT(x);
            break;
        case VT_R8:
            if (std::isnan(x) || std::fabs(x) > std::numeric_limits<DOUBLE>::max())
                return DISP_E_OVERFLOW;
            out->dblVal = DOUBLE(x);
            break;
        case VT_DATE:
            if (std::isnan(x) || x < kMinDate || x > kMaxDate)
                return DISP_E_OVERFLOW;
            out->date = DATE(x);
            break;
        case VT_BOOL:
            // Nothing is rounded here: 0.3 becomes true, although it would become 0 as an integer.
            out->boolVal = x != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    return hr;
}

// Converts `src` (not by reference) into a new value of type `vt` in `out`.
HRESULT Coerce(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    // Must come first: VariantCopy clears its target and needs a valid tag there, and the failure
    // paths below leave out empty, with nothing for the caller to release.
    VariantInit(out);
    if (vt == src.vt)
        return VariantCopy(out, &src);
    // Any source may become VT_EMPTY; its value is simply dropped. VT_NULL, by contrast, accepts
    // only an empty source besides VT_NULL itself.
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (vt == VT_BSTR) {
        std::string s;  // empty for VT_EMPTY
        if (src.vt == VT_BOOL) {
            // Either flag selects the words, and both give the same English text. Without them a
            // boolean reads like its number, -1 or 0.
            s = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0
                    ? (src.boolVal != VARIANT_FALSE ? "True" : "False")
                    : (src.boolVal != VARIANT_FALSE ? "-1" : "0");
        } else if (src.vt == VT_DATE) {
            if (!DateText(src.date, &s))
                return E_INVALIDARG;  // no day of the calendar
        } else if (IsNumericType(src.vt)) {
            s = NumberText(src);
        } else if (src.vt != VT_EMPTY) {
            return DISP_E_TYPEMISMATCH;
        }
        BSTR b = AsciiBstr(s);
        if (b == nullptr)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return S_OK;
    }
    if (!IsNumericType(vt))
        return DISP_E_TYPEMISMATCH;
    // NumberTo works on this local so that a failed conversion cannot leave a half-set variant in
    // out. Its results are plain numbers, so dropping or copying it needs no release.
    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    if (src.vt == VT_EMPTY) {
        // Empty counts as zero: false for a boolean, and 30 December 1899 at midnight for a date.
        hr = NumberTo(0, false, vt, &result);
    } else if (src.vt == VT_BSTR) {
        Number x = 0;
        std::string s;
        if (vt == VT_DATE) {
            double date;
            if (!AsciiText(src.bstrVal, &s) || !ParseDate(s, &date))
                return DISP_E_TYPEMISMATCH;
            x = date;
            // The words "True" and "False" are understood only when the target is VT_BOOL; for
            // other numeric targets they fail in ParseNumber.
            hr = S_OK;
        } else if (vt == VT_BOOL && AsciiText(src.bstrVal, &s) &&
                   (EqualsIgnoringCase(s, "True") || EqualsIgnoringCase(s, "False"))) {
            x = EqualsIgnoringCase(s, "True") ? -1 : 0;
            hr = S_OK;
        } else {
            hr = ParseNumber(src.bstrVal, &x);
        }
        if (SUCCEEDED(hr))
            hr = NumberTo(x, false, vt, &result);
    } else if (IsNumericType(src.vt)) {
        // The flag tells a true boolean from an ordinary -1: converted to VT_UI1, True gives 255,
        // whereas a VT_I2 of -1 overflows.
        hr = NumberTo(NumberOf(src), src.vt == VT_BOOL, vt, &result);
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr))
        return hr;
    *out = result;
    return S_OK;
}

// The value a VT_BYREF variant points to, as a variant of its own that shares any text or object.
HRESULT Dereference(const VARIANT& src, VARIANT* out) {
    // The result borrows what src points to: no string is duplicated and no reference is added, so
    // it must never be passed to VariantClear.
    VARTYPE base = VARTYPE(src.vt & ~VT_BYREF);
    if (src.byref == nullptr)
        return E_INVALIDARG;
    VariantInit(out);
    if (base == VT_VARIANT) {
        const VARIANT* inner = src.pvarVal;
        // Only one level of indirection is followed; a variant that points to another by-reference
        // variant is refused.
        if ((inner->vt & VT_BYREF) != 0)
            return DISP_E_BADVARTYPE;
        *out = *inner;
        return S_OK;
    }
    out->vt = base;
    switch (base) {
        case VT_I1:
        case VT_UI1:
            // Union members share one address, so copying by width fills the right member for
            // every type in the group, signed or not.
            std::memcpy(&out->bVal, src.byref, 1);
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            std::memcpy(&out->iVal, src.byref, 2);
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            std::memcpy(&out->lVal, src.byref, 4);
            break;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            std::memcpy(&out->llVal, src.byref, 8);
            break;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            std::memcpy(&out->byref, src.byref, sizeof(void*));
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    return S_OK;
}
}  // namespace

void VariantInit(VARIANTARG* value) {
    if (value == nullptr)
        return;
    // Old contents are overwritten without being released, so a variant that owns a string or
    // object must go through VariantClear instead.
    std::memset(value, 0, sizeof *value);
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* value) {
    if (value == nullptr)
        return E_INVALIDARG;
    // An unrecognised tag leaves the variant untouched, since it is unknown what it might own. An
    // uninitialised variant can therefore fail here.
    if (!IsValidType(value->vt))
        return DISP_E_BADVARTYPE;
    // By-reference tags match none of these cases, so the data they point to stays with its owner
    // and only the pointer is forgotten.
    switch (value->vt) {
        case VT_BSTR:
            SysFreeString(value->bstrVal);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (value->punkVal != nullptr)
                value->punkVal->Release();
            break;
        default:
            break;
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
    if (target == nullptr || source == nullptr)
        return E_INVALIDARG;
    // Needed because clearing the target below would otherwise destroy the source before it is
    // copied.
    if (target == source)
        return S_OK;
    if (!IsValidType(source->vt))
        return DISP_E_BADVARTYPE;
    // From here on the old target is gone: if the string allocation fails later, the target is
    // left empty.
    HRESULT hr = VariantClear(target);
    if (FAILED(hr))
        return hr;
    // The plain copy suffices for numbers and for by-reference variants, where both then point to
    // the same data. Owned strings and objects need the extra step below so that each variant can
    // be cleared by itself.
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
        // Copying by byte length keeps embedded nulls and an odd trailing byte, which a character
        // count would lose.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (copy.bstrVal == nullptr)
            return E_OUTOFMEMORY;
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) && source->punkVal != nullptr) {
        // The reference is added before the target is filled, and is the one a later VariantClear
        // of the target releases.
        source->punkVal->AddRef();
    }
    *target = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE type) {
    return FailWithOutOfMemoryResult([&]() -> HRESULT {
        if (target == nullptr || source == nullptr)
            return E_INVALIDARG;
        if (!IsValidType(source->vt))
            return DISP_E_BADVARTYPE;
        // The result is always a value of its own, so by-reference types and VT_VARIANT cannot be
        // requested.
        if ((type & VT_BYREF) != 0 || !IsKnownType(type))
            return DISP_E_BADVARTYPE;
        // A shallow view of the source that owns nothing, so it is never cleared on any path.
        VARIANT value = *source;
        if ((source->vt & VT_BYREF) != 0) {
            HRESULT hr = Dereference(*source, &value);
            if (FAILED(hr))
                return hr;
        }
        VARIANT result;
        HRESULT hr = Coerce(value, flags, type, &result);
        if (FAILED(hr))
            return hr;
        // The target is released only once the result is complete, so target and source may be the
        // same variant and a failed conversion leaves the target as it was.
        hr = VariantClear(target);
        if (FAILED(hr)) {
            // The result may own a new string or an object reference that the target will not take
            // over, so it must be released here.
            VariantClear(&result);
            return hr;
        }
        *target = result;
        return S_OK;
    });
}
