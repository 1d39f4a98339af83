// Automation tables of the framework: parameter type codes, dispatch and event table entries, and the
// conversions between the framework's 8-bit ANSI texts and BSTRs.
#pragma once

#include <platform/com.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// Parameter type codes: one character per parameter, the VARTYPE the parameter is passed as; written one
// after the other (VTS_BSTR VTS_I4) they form a parameter list.
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_DATE "\x07"
#define VTS_BSTR "\x08"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UI4 "\x13"

// The C++ types that go with each code:
//   code                        method parameter        method result     FireEvent argument
//   VTS_I2 VTS_I4 VTS_UI4       an integer type         an integer type   an integer type
//   VTS_BOOL                    BOOL (0 or 1)           BOOL              an integer type (non-zero: true)
//   VTS_R4 VTS_R8 VTS_DATE      double (DATE), float    double, float     a number
//   VTS_BSTR                    LPCSTR (ANSI text)      BSTR (handed over) LPCSTR, std::string, BSTR
//   VTS_VARIANT                 const VARIANT&          VARIANT (handed over) VARIANT
// A method without result has the result type VT_EMPTY and returns void.

class COleControl;

// One argument of a dispatched call after conversion to its parameter's type; a VTS_BSTR argument also
// as ANSI text (a null BSTR as the empty text).
struct AFX_DISPARG {
    VARIANT value;
    std::string text;
};

typedef void (*AFX_PDISPCALL)(COleControl* target, AFX_DISPARG* args, VARIANT* result);

// One method of a dispatch table.
struct AFX_DISPMAP_ENTRY {
    LPCSTR lpszName;
    DISPID lDispID;
    VARTYPE vtResult;
    LPCSTR lpszParams;  // VTS_ codes
    AFX_PDISPCALL pfnCall;
};
typedef std::span<const AFX_DISPMAP_ENTRY> AFX_DISPMAP;

// One event of an event table: the member of the event interface that FireEvent calls on the sinks.
struct AFX_EVENTMAP_ENTRY {
    LPCSTR lpszName;
    DISPID lDispID;
    LPCSTR lpszParams;  // VTS_ codes
};
typedef std::span<const AFX_EVENTMAP_ENTRY> AFX_EVENTMAP;

// Texts: ANSI text (the process's ANSI code page) to a new BSTR and back. A BSTR that cannot be
// allocated is null, which automation reads as the empty text; the ANSI strings throw std::bad_alloc
// when memory runs out (Invoke turns that into DISP_E_EXCEPTION).
BSTR AfxAllocBstrFromAnsi(std::string_view text);
std::string AfxAnsiFromBstr(BSTR text);
std::string AfxAnsiFromWide(const OLECHAR* text, size_t length);

namespace afx_detail {
// Reports a table or FireEvent call whose types disagree; named so that the compiler's message says why.
void parameter_types_do_not_match_the_member_signature();
void result_type_does_not_match_the_member_signature();
void event_argument_count_does_not_match_the_parameter_types();
void event_argument_types_do_not_match_the_parameter_types();

constexpr bool IsIntegerCode(char code) {
    return code == VT_I2 || code == VT_I4 || code == VT_UI4 || code == VT_BOOL;
}
constexpr bool IsRealCode(char code) {
    return code == VT_R4 || code == VT_R8 || code == VT_DATE;
}

template <class T>
consteval bool ParameterFits(char code) {
    using U = std::remove_cvref_t<T>;
    if (IsIntegerCode(code))
        return std::is_integral_v<U> && !std::is_reference_v<T>;
    if (IsRealCode(code))
        return std::is_floating_point_v<U> && !std::is_reference_v<T>;
    if (code == VT_BSTR)
        return std::is_same_v<T, LPCSTR>;
    if (code == VT_VARIANT)
        return std::is_same_v<T, const VARIANT&>;
    return false;
}

template <class R>
consteval bool ResultFits(VARTYPE vt) {
    if (vt == VT_EMPTY)
        return std::is_void_v<R>;
    if (vt > 0x7F)
        return false;
    char code = static_cast<char>(vt);
    if (IsIntegerCode(code))
        return std::is_integral_v<R>;
    if (IsRealCode(code))
        return std::is_floating_point_v<R>;
    if (code == VT_BSTR)
        return std::is_same_v<R, BSTR>;
    if (code == VT_VARIANT)
        return std::is_same_v<R, VARIANT>;
    return false;
}

consteval size_t CodeCount(LPCSTR codes) {
    size_t n = 0;
    while (codes[n] != 0) ++n;
    return n;
}

template <class T>
struct MethodTraits;
template <class R, class C, class... P>
struct MethodTraits<R (C::*)(P...)> {
    using Result = R;
    using Class = C;
    using Params = std::tuple<P...>;
    static constexpr size_t count = sizeof...(P);
    template <size_t... I>
    static consteval bool ParamsFit(LPCSTR codes, std::index_sequence<I...>) {
        return (ParameterFits<P>(codes[I]) && ...);
    }
};
template <class R, class C, class... P>
struct MethodTraits<R (C::*)(P...) noexcept> : MethodTraits<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct MethodTraits<R (C::*)(P...) const> : MethodTraits<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct MethodTraits<R (C::*)(P...) const noexcept> : MethodTraits<R (C::*)(P...)> {};

// The argument as the parameter's C++ type.
template <class T>
T ArgumentAs(AFX_DISPARG& arg) {
    using U = std::remove_cvref_t<T>;
    const VARIANT& v = arg.value;
    if constexpr (std::is_same_v<T, LPCSTR>) {
        return arg.text.c_str();
    } else if constexpr (std::is_same_v<T, const VARIANT&>) {
        return v;
    } else if constexpr (std::is_floating_point_v<U>) {
        return static_cast<U>(v.vt == VT_R4 ? v.fltVal : v.dblVal);
    } else {
        switch (v.vt) {
            case VT_I2:
                return static_cast<U>(v.iVal);
            case VT_UI4:
                return static_cast<U>(v.ulVal);
            case VT_BOOL:
                return static_cast<U>(v.boolVal != VARIANT_FALSE ? 1 : 0);
            default:
                return static_cast<U>(v.lVal);
        }
    }
}

// The method's result as a VARIANT of the table's result type.
template <class R>
void StoreResult(VARTYPE vt, R&& value, VARIANT* result) {
    using U = std::remove_cvref_t<R>;
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if constexpr (std::is_same_v<U, BSTR>) {
        v.bstrVal = value;
    } else if constexpr (std::is_same_v<U, VARIANT>) {
        v = value;
    } else if constexpr (std::is_floating_point_v<U>) {
        if (vt == VT_R4)
            v.fltVal = static_cast<FLOAT>(value);
        else
            v.dblVal = static_cast<DOUBLE>(value);
    } else {
        switch (vt) {
            case VT_I2:
                v.iVal = static_cast<SHORT>(value);
                break;
            case VT_UI4:
                v.ulVal = static_cast<ULONG>(value);
                break;
            case VT_BOOL:
                v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            default:
                v.lVal = static_cast<LONG>(value);
                break;
        }
    }
    if (result != nullptr)
        *result = v;
    else
        VariantClear(&v);
}

template <auto Member, VARTYPE vtResult, size_t... I>
void CallMember(COleControl* target, AFX_DISPARG* args, VARIANT* result, std::index_sequence<I...>) {
    using Traits = MethodTraits<decltype(Member)>;
    using Class = typename Traits::Class;
    auto* object = static_cast<Class*>(target);
    if constexpr (std::is_void_v<typename Traits::Result>) {
        (object->*Member)(ArgumentAs<std::tuple_element_t<I, typename Traits::Params>>(args[I])...);
    } else {
        StoreResult(
            vtResult,
            (object->*Member)(ArgumentAs<std::tuple_element_t<I, typename Traits::Params>>(args[I])...),
            result);
    }
}

template <auto Member, VARTYPE vtResult>
void CallMethod(COleControl* target, AFX_DISPARG* args, VARIANT* result) {
    CallMember<Member, vtResult>(target, args, result,
                                 std::make_index_sequence<MethodTraits<decltype(Member)>::count>{});
}
}  // namespace afx_detail

// Entry for the member `Member` of a class derived from COleControl. The result type and the parameter
// codes must agree with the member's signature (see the table above); the compiler checks it.
template <auto Member, VARTYPE vtResult>
consteval AFX_DISPMAP_ENTRY AfxDispFunction(LPCSTR name, DISPID dispid, LPCSTR params) {
    using Traits = afx_detail::MethodTraits<decltype(Member)>;
    static_assert(std::is_base_of_v<COleControl, typename Traits::Class>,
                  "a method is a member of a control");
    if (afx_detail::CodeCount(params) != Traits::count ||
        !Traits::ParamsFit(params, std::make_index_sequence<Traits::count>{}))
        afx_detail::parameter_types_do_not_match_the_member_signature();
    if (!afx_detail::ResultFits<typename Traits::Result>(vtResult))
        afx_detail::result_type_does_not_match_the_member_signature();
    return AFX_DISPMAP_ENTRY{name, dispid, vtResult, params, &afx_detail::CallMethod<Member, vtResult>};
}

// DISP_FUNCTION_ID(theClass, "Name", dispid, Member, vtResult, vtsParams): a method of a dispatch table.
#define DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams) \
    AfxDispFunction<&theClass::pfnMember, static_cast<VARTYPE>(vtRetVal)>(szExternalName, dispid, vtsParams)

// EVENT_CUSTOM_ID("Name", dispid, vtsParams): an event of an event table.
#define EVENT_CUSTOM_ID(pszName, dispid, vtsParams) \
    AFX_EVENTMAP_ENTRY {                            \
        pszName, dispid, vtsParams                  \
    }

// EVENT_PARAM(vtsParams): the parameter types of a FireEvent call.
#define EVENT_PARAM(vtsParams) vtsParams

namespace afx_detail {
template <class T>
consteval bool EventArgumentFits(char code) {
    if (IsIntegerCode(code))
        return std::is_integral_v<T> || std::is_enum_v<T>;
    if (IsRealCode(code))
        return std::is_arithmetic_v<T>;
    if (code == VT_BSTR)
        return std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_same_v<T, std::string> ||
               std::is_same_v<T, std::string_view> || std::is_same_v<T, const OLECHAR*> ||
               std::is_same_v<T, OLECHAR*>;
    if (code == VT_VARIANT)
        return std::is_same_v<T, VARIANT>;
    return false;
}

// The parameter codes of a FireEvent call, checked by the compiler against the arguments' types.
template <class... Args>
struct EventParams {
    template <size_t N>
    consteval EventParams(const char (&codes)[N]) : lpszParams(codes) {
        if (N - 1 != sizeof...(Args) || CodeCount(codes) != sizeof...(Args))
            event_argument_count_does_not_match_the_parameter_types();
        if (!Fit(codes, std::index_sequence_for<Args...>{}))
            event_argument_types_do_not_match_the_parameter_types();
    }
    template <size_t... I>
    static consteval bool Fit(const char* codes, std::index_sequence<I...>) {
        return (EventArgumentFits<Args>(codes[I]) && ...);
    }
    LPCSTR lpszParams;
};

// One FireEvent argument as a VARIANT of its parameter's type; the caller clears it.
template <class T>
void MakeEventArgument(char code, const T& value, VARIANT* v) {
    using U = std::decay_t<T>;
    VariantInit(v);
    if (code == VT_VARIANT) {
        if constexpr (std::is_same_v<U, VARIANT>)
            VariantCopy(v, const_cast<VARIANT*>(&value));  // only read; Windows declares it non-const
        return;
    }
    v->vt = static_cast<VARTYPE>(code);
    if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        v->bstrVal = AfxAllocBstrFromAnsi(value != nullptr ? std::string_view(value) : std::string_view());
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        v->bstrVal = AfxAllocBstrFromAnsi(value);
    } else if constexpr (std::is_same_v<U, const OLECHAR*> || std::is_same_v<U, OLECHAR*>) {
        v->bstrVal = SysAllocString(value);
    } else if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
        switch (code) {
            case VT_I2:
                v->iVal = static_cast<SHORT>(value);
                break;
            case VT_I4:
                v->lVal = static_cast<LONG>(value);
                break;
            case VT_UI4:
                v->ulVal = static_cast<ULONG>(value);
                break;
            case VT_BOOL:
                v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_R4:
                v->fltVal = static_cast<FLOAT>(value);
                break;
            case VT_R8:
                v->dblVal = static_cast<DOUBLE>(value);
                break;
            case VT_DATE:
                v->date = static_cast<DATE>(value);
                break;
            default:
                break;
        }
    }
}
}  // namespace afx_detail
