// The IDL subset that describes an ActiveX control's library: library, dispinterface (methods with
// DISPIDs, parameters by value) and coclass, with the attributes a container reads; outside the library
// imports (the Windows build's IDL compiler reads them, this one needs none), integer constants and classes
// that the library does not describe.
#include "ByteWriter.h"
#include "Tokenizer.h"

#include <platform/com.h>
#include <platform/resource_format.h>
#include <platform/typelib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace lumaro_rc {

namespace {

struct Attributes {
    std::map<std::string, std::string> values;  // name -> argument text ("" for flags)
    bool Has(const char* name) const { return values.count(name) != 0; }
    std::string Get(const char* name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

struct Param {
    std::string name;
    VARTYPE vt;
};

struct Method {
    int32_t id;
    std::string name, help;
    VARTYPE result;
    uint16_t invokeKind;
    std::vector<Param> params;
};

struct Constant {
    std::string name;
    int32_t value;
};

struct Impl {
    uint32_t index;
    int32_t flags;
};

struct Type {
    uint32_t kind;
    GUID guid;
    std::string name, help;
    uint16_t flags;
    uint16_t major, minor;
    std::vector<Method> methods;
    std::vector<Impl> implemented;
    std::vector<Constant> constants;  // of an enumeration
};

// Symbols an IDL file takes from the platform's headers.
const std::map<std::string, int32_t> kSymbols = {
    {"DISPID_ABOUTBOX", DISPID_ABOUTBOX}, {"DISPID_VALUE", DISPID_VALUE}, {"DISPID_UNKNOWN", DISPID_UNKNOWN}};

const std::map<std::string, VARTYPE> kTypes = {
    {"long", VT_I4},           {"int", VT_INT},          {"short", VT_I2},  {"BSTR", VT_BSTR},
    {"DATE", VT_DATE},         {"double", VT_R8},        {"float", VT_R4},  {"VARIANT_BOOL", VT_BOOL},
    {"boolean", VT_BOOL},      {"VARIANT", VT_VARIANT},  {"void", VT_VOID}, {"IDispatch*", VT_DISPATCH},
    {"IUnknown*", VT_UNKNOWN}, {"unsigned long", VT_UI4}};

class CIdlParser {
  public:
    CIdlParser(CTokenStream& in, std::string& error) : m_in(in), m_error(error) {}

    // The whole file: declarations outside the library (imports, constants, enums, classes the library
    // does not describe), then the library.
    bool Parse() {
        bool library = false;
        for (;;) {
            SkipDirectives();
            if (m_in.Peek().kind == Token::End)
                break;
            if (m_in.AcceptWord("import")) {
                if (!SkipStatement())
                    return false;
                continue;
            }
            if (m_in.AcceptWord("const")) {
                if (!ReadConstant())
                    return false;
                continue;
            }
            if (m_in.IsWord("typedef") || m_in.IsWord("enum")) {
                // An enumeration outside the library: its constants are declared, the library lacks it.
                Type t;
                if (!ReadEnum(t))
                    return false;
                m_outsideEnums.push_back(std::move(t));
                continue;
            }
            Attributes attributes;
            if (!ReadAttributes(attributes))
                return false;
            if (m_in.AcceptWord("library")) {
                if (library)
                    return Fail("a second library");
                if (!ReadLibrary(attributes))
                    return false;
                library = true;
            } else if (m_in.AcceptWord("coclass")) {
                // A class outside the library: its identifier is declared, the type library does not
                // describe it.
                Type t;
                if (!ReadCoclass(attributes, false, t))
                    return false;
                m_outsideClasses.push_back(std::move(t));
            } else {
                return Fail("'library', 'coclass', 'import' or 'const' expected");
            }
        }
        if (!library)
            return Fail("'library' expected");
        return true;
    }

    void WriteTypeLibrary(CByteWriter& out) const {
        out.Magic(LUMARO_TYPELIB_MAGIC);
        PutGuid(out, m_libraryId);
        out.U32(uint32_t(strtoul(m_libraryAttributes.Get("lcid").c_str(), nullptr, 0)));
        out.U32(sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
        out.U16(m_major);
        out.U16(m_minor);
        // A library written to a file says so (LIBFLAG_FHASDISKIMAGE), as the Windows IDL compilers'
        // libraries do.
        out.U16(LIBFLAG_FHASDISKIMAGE | (m_libraryAttributes.Has("control") ? LIBFLAG_FCONTROL : 0) |
                (m_libraryAttributes.Has("hidden") ? LIBFLAG_FHIDDEN : 0) |
                (m_libraryAttributes.Has("restricted") ? LIBFLAG_FRESTRICTED : 0));
        out.U16(0);
        out.Text(m_libraryName);
        out.Text(m_libraryAttributes.Get("helpstring"));
        out.Text(m_libraryAttributes.Get("helpfile"));
        out.U32(uint32_t(strtoul(m_libraryAttributes.Get("helpcontext").c_str(), nullptr, 0)));
        out.U32(uint32_t(m_types.size()));
        for (const Type& t : m_types) {
            out.U32(t.kind);
            PutGuid(out, t.guid);
            out.Text(t.name);
            out.Text(t.help);
            out.U32(0);
            out.U16(t.flags);
            out.U16(t.major);
            out.U16(t.minor);
            out.U16(0);
            out.U32(uint32_t(t.methods.size()));
            for (const Method& m : t.methods) {
                out.I32(m.id);
                out.U16(m.invokeKind);
                out.U16(0);
                out.U16(m.result);
                out.U16(0);
                out.Text(m.name);
                out.Text(m.help);
                out.U32(uint32_t(m.params.size()));
                for (const Param& p : m.params) {
                    out.Text(p.name);
                    out.U16(p.vt);
                    out.U16(PARAMFLAG_FIN);
                }
            }
            out.U32(uint32_t(t.implemented.size()));
            for (const Impl& i : t.implemented) {
                out.U32(i.index);
                out.I32(i.flags);
            }
            out.U32(uint32_t(t.constants.size()));
            for (const Constant& c : t.constants) {
                out.Text(c.name);
                out.I32(c.value);
            }
        }
    }

    // The identifiers under the names widl gives them, so that code includes the same names on every
    // build: constants as macros, LIBID_, DIID_ (dispatch interfaces) and CLSID_.
    std::string Header(const std::string& origin) const {
        std::string h = "// Generated by lumaro-rc from " + origin +
                        ": the identifiers it declares. Do not edit.\n#pragma once\n\n"
                        "#include <platform/com.h>\n\n";
        for (const Constant& c : m_constants)
            h += "#define " + c.name + " (" + std::to_string(c.value) + ")\n";
        if (!m_constants.empty())
            h += "\n";
        for (const auto* list : {&m_outsideEnums, &m_types})
            for (const Type& t : *list) {
                if (t.kind != TKIND_ENUM)
                    continue;
                h += "typedef enum " + t.name + " {\n";
                for (size_t k = 0; k < t.constants.size(); ++k)
                    h += "    " + t.constants[k].name + " = " + std::to_string(t.constants[k].value) +
                         (k + 1 < t.constants.size() ? ",\n" : "\n");
                h += "} " + t.name + ";\n\n";
            }
        h += GuidLine("GUID", "LIBID_" + m_libraryName, m_libraryId);
        for (const Type& t : m_types)
            if (t.kind != TKIND_ENUM)
                h += GuidLine(t.kind == TKIND_COCLASS ? "CLSID" : "IID",
                              (t.kind == TKIND_COCLASS ? "CLSID_" : "DIID_") + t.name, t.guid);
        for (const Type& t : m_outsideClasses) h += GuidLine("CLSID", "CLSID_" + t.name, t.guid);
        return h;
    }

  private:
    bool Fail(const std::string& message) {
        if (m_error.empty())
            m_error = m_in.Where() + ": " + message;
        return false;
    }

    void SkipDirectives() {
        while (m_in.Peek().kind == Token::Directive) m_in.Next();
    }

    // Everything up to and with the next ';'.
    bool SkipStatement() {
        while (!m_in.Accept(";"))
            if (m_in.Next().kind == Token::End)
                return Fail("';' expected");
        return true;
    }

    static std::string GuidLine(const char* type, const std::string& name, const GUID& g) {
        char text[160];
        snprintf(text, sizeof text,
                 " = {0x%08X, 0x%04X, 0x%04X, {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, "
                 "0x%02X}};\n",
                 unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                 g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        return "inline const " + std::string(type) + " " + name + text;
    }

    // An integer: a number, or a constant declared before it, or a symbol of the platform's headers.
    bool Value(const std::string& text, int32_t& value) {
        if (const Constant* c = FindConstant(text)) {
            value = c->value;
            return true;
        }
        auto symbol = kSymbols.find(text);
        if (symbol != kSymbols.end()) {
            value = symbol->second;
            return true;
        }
        char* end = nullptr;
        long long number = strtoll(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || number < INT32_MIN || number > UINT32_MAX)
            return Fail("'" + text + "' is not a number or a known constant");
        value = int32_t(uint32_t(number));
        return true;
    }

    // Constants and enumeration constants share one name space, as in C.
    const Constant* FindConstant(const std::string& name) const {
        for (const Constant& c : m_constants)
            if (c.name == name)
                return &c;
        for (const auto* list : {&m_outsideEnums, &m_types})
            for (const Type& t : *list)
                for (const Constant& c : t.constants)
                    if (c.name == name)
                        return &c;
        return nullptr;
    }

    // typedef [attributes] enum [tag] { NAME [= value], ... } Name;  or  enum Name { ... };
    // A constant without a value is one more than the one before it (the first is 0).
    bool ReadEnum(Type& t) {
        const bool typedefed = m_in.AcceptWord("typedef");
        Attributes attributes;
        if (!ReadAttributes(attributes))
            return false;
        if (!m_in.AcceptWord("enum"))
            return Fail("'enum' expected");
        t.kind = TKIND_ENUM;
        t.guid = GUID{};
        if (attributes.Has("uuid") && !Guid(attributes, t.guid))
            return false;
        t.help = attributes.Get("helpstring");
        t.flags = 0;
        t.major = t.minor = 0;
        if (m_in.Peek().kind == Token::Word)
            t.name = m_in.Next().text;
        if (!m_in.Accept("{"))
            return Fail("'{' expected");
        int32_t next = 0;
        while (!m_in.Accept("}")) {
            if (m_in.Peek().kind != Token::Word)
                return Fail("enumeration constant expected");
            Constant c{m_in.Next().text, next};
            if (m_in.Accept("=")) {
                if (m_in.Peek().kind != Token::Word || !Value(m_in.Next().text, c.value))
                    return Fail("value of '" + c.name + "' expected");
            }
            const bool inThisOne = std::any_of(t.constants.begin(), t.constants.end(),
                                               [&](const Constant& other) { return other.name == c.name; });
            if (inThisOne || FindConstant(c.name) != nullptr)
                return Fail("constant '" + c.name + "' declared twice");
            next = int32_t(uint32_t(c.value) + 1);
            t.constants.push_back(std::move(c));
            if (!m_in.Accept(",") && !m_in.IsPunct("}"))
                return Fail("',' or '}' expected");
        }
        if (typedefed) {
            if (m_in.Peek().kind != Token::Word)
                return Fail("name of the enumeration expected");
            t.name = m_in.Next().text;  // the typedef's name is the type library's
        }
        if (t.name.empty())
            return Fail("the enumeration has no name");
        if (!m_in.Accept(";"))
            return Fail("';' expected");
        return true;
    }

    // const <type> NAME = value;
    bool ReadConstant() {
        std::vector<std::string> words;
        while (m_in.Peek().kind == Token::Word) words.push_back(m_in.Next().text);
        if (words.size() < 2 || !m_in.Accept("="))
            return Fail("const <type> <name> = <value>; expected");
        if (m_in.Peek().kind != Token::Word)
            return Fail("constant value expected");
        Constant c{words.back(), 0};
        if (!Value(m_in.Next().text, c.value))
            return false;
        if (FindConstant(c.name) != nullptr)
            return Fail("constant '" + c.name + "' declared twice");
        if (!m_in.Accept(";"))
            return Fail("';' expected");
        m_constants.push_back(std::move(c));
        return true;
    }

    bool ReadLibrary(const Attributes& attributes) {
        m_libraryAttributes = attributes;
        m_libraryName = m_in.Next().text;
        if (!m_in.Accept("{"))
            return Fail("'{' expected");
        while (!m_in.Accept("}")) {
            SkipDirectives();
            if (m_in.Peek().kind == Token::End)
                return Fail("'}' expected");
            if (m_in.AcceptWord("importlib")) {
                if (!SkipStatement())
                    return false;
                continue;
            }
            Attributes typeAttributes;
            if (!ReadAttributes(typeAttributes))
                return false;
            if (m_in.IsWord("typedef") || m_in.IsWord("enum")) {
                if (!typeAttributes.values.empty())
                    return Fail("attributes of an enumeration stand after 'typedef'");
                Type t;
                if (!ReadEnum(t))
                    return false;
                m_types.push_back(std::move(t));
            } else if (m_in.AcceptWord("dispinterface")) {
                if (!ReadDispinterface(typeAttributes))
                    return false;
            } else if (m_in.AcceptWord("coclass")) {
                Type t;
                if (!ReadCoclass(typeAttributes, true, t))
                    return false;
                m_types.push_back(std::move(t));
            } else {
                return Fail("'dispinterface' or 'coclass' expected");
            }
        }
        m_in.Accept(";");
        return Guid(attributes, m_libraryId) && Version(attributes, m_major, m_minor);
    }

    // [name, name(argument), ...]; absent brackets are no attributes.
    bool ReadAttributes(Attributes& attributes) {
        if (!m_in.Accept("["))
            return true;
        for (;;) {
            const Token& name = m_in.Next();
            if (name.kind != Token::Word)
                return Fail("attribute name expected");
            std::string argument;
            if (m_in.Accept("(")) {
                const Token& value = m_in.Next();
                argument = value.text;
                if (!m_in.Accept(")"))
                    return Fail("')' expected");
            }
            attributes.values[name.text] = argument;
            if (m_in.Accept("]"))
                return true;
            if (!m_in.Accept(","))
                return Fail("',' or ']' expected");
        }
    }

    bool Guid(const Attributes& attributes, GUID& guid) {
        std::string text = attributes.Get("uuid");
        std::u16string wide = u"{" + std::u16string(text.begin(), text.end()) + u"}";
        if (!attributes.Has("uuid") || FAILED(CLSIDFromString(wide.c_str(), &guid)))
            return Fail("uuid(...) missing or malformed");
        for (const auto* list : {&m_types, &m_outsideClasses})
            for (const Type& t : *list)
                if (IsEqualGUID(t.guid, guid))  // an enumeration without uuid has GUID_NULL, never matched
                    return Fail("uuid used twice");
        return true;
    }

    bool Version(const Attributes& attributes, uint16_t& major, uint16_t& minor) {
        std::string text = attributes.Has("version") ? attributes.Get("version") : "0.0";
        char* end;
        major = uint16_t(strtoul(text.c_str(), &end, 10));
        minor = *end == '.' ? uint16_t(strtoul(end + 1, nullptr, 10)) : 0;
        return true;
    }

    static void PutGuid(CByteWriter& out, const GUID& g) {
        out.U32(g.Data1);
        out.U16(g.Data2);
        out.U16(g.Data3);
        out.Raw(g.Data4, 8);
    }

    bool ReadType(VARTYPE& vt) {
        std::string name = m_in.Next().text;
        if (name == "unsigned")
            name += " " + m_in.Next().text;
        if (m_in.Accept("*"))
            name += "*";
        auto it = kTypes.find(name);
        if (it == kTypes.end())
            return Fail("unknown type '" + name + "'");
        vt = it->second;
        return true;
    }

    bool ReadMethod(Type& type) {
        Attributes attributes;
        if (!ReadAttributes(attributes))
            return false;
        Method m;
        std::string id = attributes.Get("id");
        if (!attributes.Has("id") || id.empty())
            return Fail("id(...) expected");
        if (!Value(id, m.id))
            return false;
        m.help = attributes.Get("helpstring");
        m.invokeKind = attributes.Has("propget")   ? INVOKE_PROPERTYGET
                       : attributes.Has("propput") ? INVOKE_PROPERTYPUT
                                                   : INVOKE_FUNC;
        if (!ReadType(m.result))
            return false;
        if (m_in.Peek().kind != Token::Word)
            return Fail("method name expected");
        m.name = m_in.Next().text;
        if (!m_in.Accept("("))
            return Fail("'(' expected");
        if (!m_in.Accept(")")) {
            if (m_in.IsWord("void") && m_in.Peek(1).kind == Token::Punct && m_in.Peek(1).text == ")") {
                m_in.Next();
                m_in.Next();
            } else {
                for (;;) {
                    Attributes paramAttributes;
                    if (!ReadAttributes(paramAttributes))
                        return false;
                    Param p;
                    if (!ReadType(p.vt))
                        return false;
                    if (m_in.Peek().kind != Token::Word)
                        return Fail("parameter name expected");
                    p.name = m_in.Next().text;
                    m.params.push_back(p);
                    if (m_in.Accept(")"))
                        break;
                    if (!m_in.Accept(","))
                        return Fail("',' or ')' expected");
                }
            }
        }
        if (!m_in.Accept(";"))
            return Fail("';' expected");
        for (const Method& other : type.methods)
            if (other.id == m.id && other.invokeKind == m.invokeKind)
                return Fail("id(" + id + ") used twice");
        type.methods.push_back(std::move(m));
        return true;
    }

    bool ReadDispinterface(const Attributes& attributes) {
        Type t;
        t.kind = TKIND_DISPATCH;
        t.name = m_in.Next().text;
        if (!Guid(attributes, t.guid) || !Version(attributes, t.major, t.minor))
            return false;
        t.help = attributes.Get("helpstring");
        t.flags = TYPEFLAG_FDISPATCHABLE | (attributes.Has("hidden") ? TYPEFLAG_FHIDDEN : 0);
        if (!m_in.Accept("{"))
            return Fail("'{' expected");
        while (!m_in.Accept("}")) {
            if (m_in.Peek().kind == Token::End)
                return Fail("'}' expected");
            if ((m_in.IsWord("properties") || m_in.IsWord("methods")) && m_in.Peek(1).text == ":") {
                m_in.Next();
                m_in.Next();
                continue;
            }
            if (!ReadMethod(t))
                return false;
        }
        if (!m_in.Accept(";"))
            return Fail("';' expected");
        m_types.push_back(std::move(t));
        return true;
    }

    // `described`: the class is in the library, and the interfaces it names are the library's.
    bool ReadCoclass(const Attributes& attributes, bool described, Type& t) {
        t.kind = TKIND_COCLASS;
        t.name = m_in.Next().text;
        if (!Guid(attributes, t.guid) || !Version(attributes, t.major, t.minor))
            return false;
        t.help = attributes.Get("helpstring");
        t.flags = (attributes.Has("noncreatable") ? 0 : TYPEFLAG_FCANCREATE) |
                  (attributes.Has("control") ? TYPEFLAG_FCONTROL : 0) |
                  (attributes.Has("licensed") ? TYPEFLAG_FLICENSED : 0);
        if (!m_in.Accept("{"))
            return Fail("'{' expected");
        while (!m_in.Accept("}")) {
            Attributes implAttributes;
            if (!ReadAttributes(implAttributes))
                return false;
            if (!m_in.AcceptWord("dispinterface") && !m_in.AcceptWord("interface"))
                return Fail("'dispinterface' expected");
            std::string name = m_in.Next().text;
            if (!m_in.Accept(";"))
                return Fail("';' expected");
            if (!described)
                continue;
            Impl impl{0, (implAttributes.Has("default") ? IMPLTYPEFLAG_FDEFAULT : 0) |
                             (implAttributes.Has("source") ? IMPLTYPEFLAG_FSOURCE : 0)};
            bool found = false;
            for (size_t i = 0; i < m_types.size(); ++i)
                if (m_types[i].name == name && m_types[i].kind == TKIND_DISPATCH) {
                    impl.index = uint32_t(i);
                    found = true;
                }
            if (!found)
                return Fail("interface '" + name + "' is not declared before its class");
            t.implemented.push_back(impl);
        }
        if (!m_in.Accept(";"))
            return Fail("';' expected");
        return true;
    }

    CTokenStream& m_in;
    std::string& m_error;
    Attributes m_libraryAttributes;
    std::string m_libraryName;
    GUID m_libraryId{};
    uint16_t m_major = 0, m_minor = 0;
    std::vector<Type> m_types;           // the library's, in its order
    std::vector<Type> m_outsideClasses;  // declared outside the library
    std::vector<Type> m_outsideEnums;
    std::vector<Constant> m_constants;
};

}  // namespace

bool CompileIdl(const std::string& text, Bytes& typeLibrary, std::string& error) {
    error.clear();
    std::vector<Token> tokens;
    if (!Tokenize(text, false, tokens, error))
        return false;
    CTokenStream in(std::move(tokens));
    CIdlParser parser(in, error);
    if (!parser.Parse())
        return false;
    CByteWriter out;
    parser.WriteTypeLibrary(out);
    typeLibrary = std::move(out.Data());
    return true;
}

bool CompileIdlHeader(const std::string& text, const std::string& origin, std::string& header,
                      std::string& error) {
    error.clear();
    std::vector<Token> tokens;
    if (!Tokenize(text, false, tokens, error))
        return false;
    CTokenStream in(std::move(tokens));
    CIdlParser parser(in, error);
    if (!parser.Parse())
        return false;
    header = parser.Header(origin);
    return true;
}

}  // namespace lumaro_rc
