// What the host knows of the control's events: each one's name and parameters, read from the type library,
// and the conversion of an event call's arguments into a HostEvent.
#pragma once

#include <host/HostEvent.h>
#include <platform/com.h>
#include <platform/typelib.h>

#include <map>
#include <string>
#include <vector>

struct EventDescription {
    DISPID dispid = 0;
    std::string strName;
    std::vector<std::string> paramNames;  // in parameter order
    std::vector<VARTYPE> paramTypes;
};

typedef std::map<DISPID, EventDescription> EventDescriptions;

// UTF-16 to UTF-8 and back; a null BSTR is the empty text. Unpaired surrogates become U+FFFD.
std::string BstrToUtf8(BSTR text);
BSTR Utf8ToBstr(const std::string& text);

// Reads every method of a dispatch interface's type information: name and parameter names from GetNames,
// types from the function descriptions. S_OK, or the failing call's result.
HRESULT ReadEventDescriptions(ITypeInfo* eventInfo, EventDescriptions& descriptions);

// Finds the default source interface of a class's type information (the coclass): its type information and
// its interface ID. S_OK, or the failing call's result (E_NOINTERFACE when the class has none).
HRESULT FindDefaultSourceInterface(ITypeInfo* classInfo, ITypeInfo** eventInfo, IID& iid);

// The event call's arguments (DISPPARAMS holds them last first) as a HostEvent: integers, texts (UTF-8),
// dates; a by-reference argument is read through its pointer. E_INVALIDARG for a count that differs from
// the description's, DISP_E_TYPEMISMATCH for a value of another kind.
HRESULT MakeHostEvent(const EventDescription& description, const DISPPARAMS* params, HostEvent& event);
