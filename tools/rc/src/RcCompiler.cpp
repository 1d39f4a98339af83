// The resource-script subset an ActiveX control module uses: LANGUAGE, STRINGTABLE, ICON, BITMAP,
// DIALOG/DIALOGEX, VERSIONINFO, TYPELIB and RT_MANIFEST, with #include of a header of #defines and
// #ifdef/#ifndef/#else/#endif.
#include "ByteWriter.h"
#include "Tokenizer.h"

#include <platform/com.h>
#include <platform/dialog.h>
#include <platform/resource.h>
#include <platform/resource_format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace lumaro_rc {

namespace {

// Symbols a script takes from the platform's headers.
const std::map<std::string, long> kPredefined = {
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_3DLOOK", DS_3DLOOK},
    {"DS_CONTROL", DS_CONTROL},
    {"SS_LEFT", SS_LEFT},
    {"SS_ICON", SS_ICON},
    {"SS_NOPREFIX", SS_NOPREFIX},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"IDOK", IDOK},
    {"IDCANCEL", IDCANCEL},
    {"IDC_STATIC", IDC_STATIC},
    {"LANG_NEUTRAL", LANG_NEUTRAL},
    {"LANG_CHINESE", LANG_CHINESE},
    {"LANG_ENGLISH", LANG_ENGLISH},
    {"SUBLANG_NEUTRAL", SUBLANG_NEUTRAL},
    {"SUBLANG_DEFAULT", SUBLANG_DEFAULT},
    {"SUBLANG_CHINESE_TRADITIONAL", SUBLANG_CHINESE_TRADITIONAL},
    {"SUBLANG_ENGLISH_US", SUBLANG_ENGLISH_US},
    {"VS_VERSION_INFO", 1},
    {"VOS__WINDOWS32", VOS__WINDOWS32},
    {"VFT_APP", VFT_APP},
    {"VFT_DLL", VFT_DLL},
    {"VFT2_UNKNOWN", 0},
    {"RT_MANIFEST", 24},
    {"CREATEPROCESS_MANIFEST_RESOURCE_ID", 1},
    {"ISOLATIONAWARE_MANIFEST_RESOURCE_ID", 2},
};

const std::set<std::string> kMemoryOptions = {"DISCARDABLE", "PRELOAD", "LOADONCALL", "MOVEABLE",
                                              "FIXED",       "PURE",    "IMPURE"};

struct Key {
    uint32_t id = 0;
    std::string name;  // when id is 0
};

struct Resource {
    Key type, name;
    uint16_t language;
    Bytes data;
};

bool ReadFile(const std::string& path, Bytes& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::u16string Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::u16string wide(size_t(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

class CRcParser {
  public:
    CRcParser(std::string folder, const std::map<std::string, Bytes>& typeLibraries, std::string& error)
        : m_folder(std::move(folder)), m_typeLibraries(typeLibraries), m_error(error) {}

    // Resolves directives into the token list the statements are read from.
    bool Preprocess(const std::vector<Token>& tokens, std::vector<Token>& out, int depth = 0) {
        std::vector<bool> skipping;
        for (const Token& t : tokens) {
            bool active = std::find(skipping.begin(), skipping.end(), true) == skipping.end();
            if (t.kind == Token::End)
                break;
            if (t.kind != Token::Directive) {
                if (active)
                    out.push_back(t);
                continue;
            }
            std::vector<std::string> words = Split(t.text);
            if (words.empty())
                continue;
            const std::string& d = words[0];
            if (d == "ifdef" || d == "ifndef") {
                bool defined = words.size() > 1 && (m_defines.count(words[1]) || kPredefined.count(words[1]));
                skipping.push_back(d == "ifdef" ? !defined : defined);
            } else if (d == "if") {
                skipping.push_back(words.size() > 1 && words[1] == "0");
            } else if (d == "else") {
                if (skipping.empty())
                    return Fail(t.line, "#else without #if");
                skipping.back() = !skipping.back();
            } else if (d == "endif") {
                if (skipping.empty())
                    return Fail(t.line, "#endif without #if");
                skipping.pop_back();
            } else if (!active) {
                continue;
            } else if (d == "define" && words.size() >= 2) {
                std::string value;
                for (size_t i = 2; i < words.size(); ++i) value += (i > 2 ? " " : "") + words[i];
                m_defines[words[1]] = value;
            } else if (d == "undef" && words.size() >= 2) {
                m_defines.erase(words[1]);
            } else if (d == "include" && words.size() >= 2) {
                std::string name = words[1];
                if (name.front() != '"')
                    continue;  // <system header>: its symbols are predefined here
                name = name.substr(1, name.size() - 2);
                Bytes text;
                if (!ReadFile(Path(name), text))
                    return Fail(t.line, "cannot read " + name);
                if (depth > 8)
                    return Fail(t.line, "#include nested too deep");
                std::vector<Token> included;
                if (!Tokenize(std::string(text.begin(), text.end()), true, included, m_error))
                    return false;
                if (!Preprocess(included, out, depth + 1))
                    return false;
            }
            // #pragma and others change nothing here.
        }
        if (!skipping.empty())
            return Fail(tokens.back().line, "#if without #endif");
        return true;
    }

    bool Parse(CTokenStream& in, std::vector<Resource>& resources) {
        m_in = &in;
        while (in.Peek().kind != Token::End) {
            if (in.AcceptWord("LANGUAGE")) {
                long primary, sub;
                if (!Value(primary) || !in.Accept(",") || !Value(sub))
                    return Fail("LANGUAGE primary, sub expected");
                m_language = MAKELANGID(primary, sub);
                continue;
            }
            if (in.AcceptWord("STRINGTABLE")) {
                if (!ReadStringTable())
                    return false;
                continue;
            }
            Key name;
            if (!ReadKey(name))
                return false;
            const Token& type = in.Next();
            if (type.kind != Token::Word)
                return Fail("resource type expected");
            while (kMemoryOptions.count(in.Peek().text)) in.Next();
            bool ok;
            if (type.text == "ICON")
                ok = ReadIcon(name, resources);
            else if (type.text == "BITMAP")
                ok = ReadBitmap(name, resources);
            else if (type.text == "DIALOG" || type.text == "DIALOGEX")
                ok = ReadDialog(name, resources);
            else if (type.text == "VERSIONINFO")
                ok = ReadVersion(name, resources);
            else
                ok = ReadFileResource(type.text, name, resources);
            if (!ok)
                return false;
        }
        for (auto& [language, strings] : m_strings) {
            std::set<uint32_t> blocks;
            for (auto& [id, text] : strings) blocks.insert(id / 16 + 1);
            for (uint32_t block : blocks) {
                CByteWriter out;
                for (uint32_t id = (block - 1) * 16; id < block * 16; ++id) {
                    auto it = strings.find(id);
                    std::u16string text = it == strings.end() ? std::u16string() : it->second;
                    out.U16(uint32_t(text.size()));
                    for (char16_t c : text) out.U16(c);
                }
                resources.push_back({Key{6, ""}, Key{block, ""}, language, std::move(out.Data())});
            }
        }
        return true;
    }

  private:
    static std::vector<std::string> Split(const std::string& text) {
        std::vector<std::string> words;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i >= text.size())
                break;
            size_t start = i;
            if (text[i] == '"') {
                i = text.find('"', i + 1);
                i = i == std::string::npos ? text.size() : i + 1;
            } else {
                while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) ++i;
            }
            words.push_back(text.substr(start, i - start));
        }
        return words;
    }

    std::string Path(std::string name) const {
        std::replace(name.begin(), name.end(), '\\', '/');
        return name.front() == '/' ? name : m_folder + "/" + name;
    }

    bool Fail(int line, const std::string& message) {
        if (m_error.empty())
            m_error = "line " + std::to_string(line) + ": " + message;
        return false;
    }
    bool Fail(const std::string& message) { return Fail(m_in->Peek().line, message); }

    // A number or a symbol (#define, or the platform's), possibly negated.
    bool Atom(long& value, int depth = 0) {
        if (m_in->Accept("(")) {
            if (!Value(value) || !m_in->Accept(")"))
                return Fail("')' expected");
            return true;
        }
        bool negate = m_in->Accept("-");
        const Token& t = m_in->Next();
        if (t.kind != Token::Word)
            return Fail("number or symbol expected");
        if (!SymbolValue(t.text, value, depth))
            return Fail("unknown symbol '" + t.text + "'");
        if (negate)
            value = -value;
        return true;
    }

    bool SymbolValue(const std::string& word, long& value, int depth) {
        if (isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-') {
            std::string digits = word;
            while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' ||
                                       digits.back() == 'u'))
                digits.pop_back();
            char* end;
            value = long(strtoll(digits.c_str(), &end, 0));
            return *end == 0;
        }
        if (auto it = m_defines.find(word); it != m_defines.end() && depth < 16) {
            std::vector<Token> tokens;
            std::string ignored;
            if (!Tokenize(it->second, true, tokens, ignored) || tokens.size() < 2)
                return false;
            CTokenStream nested(std::move(tokens));
            CTokenStream* outer = m_in;
            m_in = &nested;
            bool ok = Value(value, depth + 1) && nested.Peek().kind == Token::End;
            m_in = outer;
            return ok;
        }
        if (auto it = kPredefined.find(word); it != kPredefined.end()) {
            value = it->second;
            return true;
        }
        return false;
    }

    bool Value(long& value, int depth = 0) {
        if (!Atom(value, depth))
            return false;
        while (m_in->Accept("|")) {
            long more;
            if (!Atom(more, depth))
                return false;
            value |= more;
        }
        return true;
    }

    // A style: the default, with "| X" adding and "| NOT X" removing bits.
    bool Style(uint32_t& style) {
        bool first = true;
        do {
            bool remove = m_in->AcceptWord("NOT");
            long bits;
            if (!Atom(bits))
                return false;
            if (remove)
                style &= ~uint32_t(bits);
            else if (first && !m_styleAdds)
                style = uint32_t(bits);
            else
                style |= uint32_t(bits);
            first = false;
        } while (m_in->Accept("|"));
        return true;
    }

    bool ReadKey(Key& key) {
        const Token& t = m_in->Peek();
        if (t.kind != Token::Word)
            return Fail("resource name expected");
        long value;
        std::string ignored;
        if (SymbolValue(t.text, value, 0)) {
            if (value <= 0 || value > 0xFFFF)
                return Fail("resource number out of range");
            key.id = uint32_t(value);
        } else {
            key.name = t.text;
            std::transform(key.name.begin(), key.name.end(), key.name.begin(), ::toupper);
        }
        m_in->Next();
        return true;
    }

    bool Begin() {
        if (m_in->AcceptWord("BEGIN") || m_in->Accept("{"))
            return true;
        return Fail("BEGIN expected");
    }
    bool AtEnd() { return m_in->AcceptWord("END") || m_in->Accept("}"); }

    bool FileName(std::string& name) {
        const Token& t = m_in->Next();
        if (t.kind != Token::String)
            return Fail(t.line, "file name expected");
        name = t.text;
        return true;
    }

    bool ReadStringTable() {
        while (kMemoryOptions.count(m_in->Peek().text)) m_in->Next();
        if (!Begin())
            return false;
        while (!AtEnd()) {
            long id;
            if (!Value(id))
                return false;
            m_in->Accept(",");
            const Token& text = m_in->Next();
            if (text.kind != Token::String)
                return Fail(text.line, "string expected");
            if (id < 0 || id > 0xFFFF)
                return Fail(text.line, "string number out of range");
            if (!m_strings[m_language].emplace(uint32_t(id), Wide(text.text)).second)
                return Fail(text.line, "string " + std::to_string(id) + " defined twice");
        }
        return true;
    }

    bool ReadIcon(const Key& name, std::vector<Resource>& resources) {
        std::string file;
        Bytes data;
        if (!FileName(file))
            return false;
        if (!ReadFile(Path(file), data))
            return Fail("cannot read " + file);
        // An icon file: a directory of images, each of which becomes an RT_ICON, and the group.
        auto u16 = [&](size_t at) { return uint32_t(data[at] | (data[at + 1] << 8)); };
        auto u32 = [&](size_t at) { return uint32_t(u16(at) | (u16(at + 2) << 16)); };
        if (data.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0)
            return Fail(file + " is no icon file");
        uint32_t count = u16(4);
        if (data.size() < 6 + 16 * size_t(count))
            return Fail(file + " is truncated");
        CByteWriter group;
        group.U16(0);
        group.U16(1);
        group.U16(count);
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = 6 + 16 * size_t(i);
            uint32_t bytes = u32(e + 8), offset = u32(e + 12);
            if (offset > data.size() || bytes > data.size() - offset)
                return Fail(file + " is truncated");
            uint32_t id = m_nextIconId++;
            resources.push_back({Key{3, ""}, Key{id, ""}, m_language,
                                 Bytes(data.begin() + offset, data.begin() + offset + bytes)});
            group.Raw(&data[e], 8);  // width, height, colours, reserved, planes, bits
            group.U32(bytes);
            group.U16(id);
        }
        resources.push_back({Key{14, ""}, name, m_language, std::move(group.Data())});
        return true;
    }

    bool ReadBitmap(const Key& name, std::vector<Resource>& resources) {
        std::string file;
        Bytes data;
        if (!FileName(file))
            return false;
        if (!ReadFile(Path(file), data))
            return Fail("cannot read " + file);
        if (data.size() < 14 + 40 || data[0] != 'B' || data[1] != 'M')
            return Fail(file + " is no bitmap file");
        resources.push_back({Key{2, ""}, name, m_language, Bytes(data.begin() + 14, data.end())});
        return true;
    }

    bool ReadFileResource(const std::string& typeWord, const Key& name, std::vector<Resource>& resources) {
        Key type;
        long value;
        if (SymbolValue(typeWord, value, 0)) {
            type.id = uint32_t(value);
        } else {
            type.name = typeWord;
        }
        std::string file;
        if (!FileName(file))
            return false;
        Bytes data;
        std::string base = file.substr(file.find_last_of("/\\") + 1);
        if (auto it = m_typeLibraries.find(base); type.name == "TYPELIB" && it != m_typeLibraries.end())
            data = it->second;
        else if (!ReadFile(Path(file), data))
            return Fail("cannot read " + file);
        // The type library, the manifest and the like are the same in every language.
        resources.push_back({type, name, LANG_NEUTRAL, std::move(data)});
        return true;
    }

    bool Coordinates(int32_t (&values)[4], size_t required) {
        for (size_t i = 0; i < 4; ++i) {
            if (i >= required && !m_in->IsPunct(",")) {
                values[i] = 0;
                continue;
            }
            if (i > 0 && !m_in->Accept(","))
                return Fail("',' expected");
            long v;
            if (!Value(v))
                return false;
            values[i] = int32_t(v);
        }
        return true;
    }

    struct Control {
        uint32_t style;
        int32_t rect[4];
        int32_t id;
        std::string className, text;
    };

    bool ReadControl(const std::string& statement, Control& c) {
        static const std::map<std::string, std::pair<const char*, uint32_t>> kinds = {
            {"LTEXT", {"STATIC", SS_LEFT | WS_GROUP}},
            {"RTEXT", {"STATIC", 0x2 | WS_GROUP}},
            {"CTEXT", {"STATIC", 0x1 | WS_GROUP}},
            {"ICON", {"STATIC", SS_ICON}},
            {"PUSHBUTTON", {"BUTTON", BS_PUSHBUTTON | WS_TABSTOP}},
            {"DEFPUSHBUTTON", {"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP}},
            {"EDITTEXT", {"EDIT", WS_TABSTOP}},
            {"GROUPBOX", {"BUTTON", 0x7}},
            {"CONTROL", {"", 0}},
        };
        auto kind = kinds.find(statement);
        if (kind == kinds.end())
            return Fail("unknown dialog control '" + statement + "'");
        c.className = kind->second.first;
        c.style = WS_CHILD | WS_VISIBLE | kind->second.second;
        if (statement != "EDITTEXT") {
            const Token& t = m_in->Next();
            if (statement == "ICON" && t.kind == Token::Word) {
                long value;
                c.text = SymbolValue(t.text, value, 0) ? "#" + std::to_string(value) : t.text;
            } else if (t.kind == Token::String) {
                c.text = t.text;
            } else {
                return Fail(t.line, "control text expected");
            }
            if (!m_in->Accept(","))
                return Fail("',' expected");
        }
        long id;
        if (!Value(id))
            return false;
        c.id = int32_t(id);
        if (statement == "CONTROL") {
            if (!m_in->Accept(","))
                return Fail("',' expected");
            const Token& cls = m_in->Next();
            if (cls.kind != Token::String)
                return Fail(cls.line, "control class expected");
            c.className = cls.text;
            std::transform(c.className.begin(), c.className.end(), c.className.begin(), ::toupper);
            if (!m_in->Accept(","))
                return Fail("',' expected");
            m_styleAdds = true;
            if (!Style(c.style))
                return false;
        }
        if (!m_in->Accept(","))
            return Fail("',' expected");
        if (!Coordinates(c.rect, statement == "ICON" ? 2 : 4))
            return false;
        if (statement != "CONTROL" && m_in->Accept(",")) {
            m_styleAdds = true;
            if (!Style(c.style))
                return false;
        }
        if (m_in->Accept(",")) {
            long exStyle;
            if (!Value(exStyle))
                return false;
        }
        return true;
    }

    bool ReadDialog(const Key& name, std::vector<Resource>& resources) {
        int32_t rect[4];
        if (!Coordinates(rect, 4))
            return false;
        if (m_in->Accept(",")) {
            long helpId;
            if (!Value(helpId))
                return false;
        }
        uint32_t style = WS_POPUP | WS_SYSMENU | 0x00800000;  // the default popup with border
        std::string caption, font;
        long pointSize = 0;
        bool explicitStyle = false;
        while (!m_in->IsWord("BEGIN") && !m_in->IsPunct("{")) {
            const Token& option = m_in->Next();
            if (option.text == "STYLE") {
                m_styleAdds = false;
                if (!Style(style))
                    return false;
                explicitStyle = true;
            } else if (option.text == "EXSTYLE") {
                long ignored;
                if (!Value(ignored))
                    return false;
            } else if (option.text == "CAPTION") {
                const Token& t = m_in->Next();
                if (t.kind != Token::String)
                    return Fail(t.line, "caption expected");
                caption = t.text;
            } else if (option.text == "FONT") {
                if (!Value(pointSize) || !m_in->Accept(","))
                    return Fail("FONT size, name expected");
                const Token& t = m_in->Next();
                if (t.kind != Token::String)
                    return Fail(t.line, "font name expected");
                font = t.text;
                while (m_in->Accept(",")) {
                    long ignored;
                    if (!Value(ignored))
                        return false;
                }
            } else {
                return Fail(option.line, "unknown dialog option '" + option.text + "'");
            }
        }
        if (!font.empty())
            style |= DS_SETFONT;
        if (!caption.empty() && !explicitStyle)
            style |= WS_CAPTION;
        Begin();
        std::vector<Control> controls;
        while (!AtEnd()) {
            const Token& statement = m_in->Next();
            if (statement.kind != Token::Word)
                return Fail(statement.line, "dialog control expected");
            Control c;
            if (!ReadControl(statement.text, c))
                return false;
            controls.push_back(std::move(c));
        }
        CByteWriter out;
        out.Magic(LUMARO_DIALOG_MAGIC);
        out.U32(style);
        out.U32(0);
        for (int32_t v : rect) out.I16(v);
        out.Text(caption);
        out.U16(uint32_t(pointSize));
        out.Text(font);
        out.U32(uint32_t(controls.size()));
        for (const Control& c : controls) {
            out.U32(c.style);
            out.U32(0);
            for (int32_t v : c.rect) out.I16(v);
            out.I32(c.id);
            out.Text(c.className);
            out.Text(c.text);
        }
        resources.push_back({Key{5, ""}, name, m_language, std::move(out.Data())});
        return true;
    }

    bool ReadVersion(const Key& name, std::vector<Resource>& resources) {
        VS_FIXEDFILEINFO fixed{};
        fixed.dwSignature = VS_FFI_SIGNATURE;
        fixed.dwStrucVersion = 0x00010000;
        while (!m_in->IsWord("BEGIN") && !m_in->IsPunct("{")) {
            const Token& field = m_in->Next();
            if (field.text == "FILEVERSION" || field.text == "PRODUCTVERSION") {
                long parts[4] = {};
                for (int i = 0; i < 4; ++i) {
                    if (i > 0 && !m_in->Accept(","))
                        break;
                    if (!Value(parts[i]))
                        return false;
                }
                DWORD ms = DWORD((parts[0] << 16) | (parts[1] & 0xFFFF));
                DWORD ls = DWORD((parts[2] << 16) | (parts[3] & 0xFFFF));
                if (field.text == "FILEVERSION") {
                    fixed.dwFileVersionMS = ms;
                    fixed.dwFileVersionLS = ls;
                } else {
                    fixed.dwProductVersionMS = ms;
                    fixed.dwProductVersionLS = ls;
                }
                continue;
            }
            long value;
            if (!Value(value))
                return false;
            if (field.text == "FILEFLAGSMASK")
                fixed.dwFileFlagsMask = DWORD(value);
            else if (field.text == "FILEFLAGS")
                fixed.dwFileFlags = DWORD(value);
            else if (field.text == "FILEOS")
                fixed.dwFileOS = DWORD(value);
            else if (field.text == "FILETYPE")
                fixed.dwFileType = DWORD(value);
            else if (field.text == "FILESUBTYPE")
                fixed.dwFileSubtype = DWORD(value);
            else
                return Fail(field.line, "unknown version field '" + field.text + "'");
        }
        std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> tables;
        std::vector<std::pair<uint32_t, uint32_t>> translations;
        Begin();
        while (!AtEnd()) {
            if (!m_in->AcceptWord("BLOCK"))
                return Fail("BLOCK expected");
            std::string block = m_in->Next().text;
            Begin();
            while (!AtEnd()) {
                if (block == "StringFileInfo") {
                    if (!m_in->AcceptWord("BLOCK"))
                        return Fail("BLOCK expected");
                    tables.push_back({m_in->Next().text, {}});
                    Begin();
                    while (!AtEnd()) {
                        if (!m_in->AcceptWord("VALUE"))
                            return Fail("VALUE expected");
                        std::string key = m_in->Next().text;
                        if (!m_in->Accept(","))
                            return Fail("',' expected");
                        const Token& text = m_in->Next();
                        if (text.kind != Token::String)
                            return Fail(text.line, "text expected");
                        tables.back().second.push_back({key, text.text});
                    }
                } else if (block == "VarFileInfo") {
                    if (!m_in->AcceptWord("VALUE") || m_in->Next().text != "Translation")
                        return Fail("VALUE \"Translation\" expected");
                    while (m_in->Accept(",")) {
                        long language, codePage;
                        if (!Value(language) || !m_in->Accept(",") || !Value(codePage))
                            return false;
                        translations.push_back({uint32_t(language), uint32_t(codePage)});
                    }
                } else {
                    return Fail("unknown version block '" + block + "'");
                }
            }
        }
        CByteWriter out;
        out.Magic(LUMARO_VERSION_MAGIC);
        out.U32(0);  // the block's size, below
        out.Raw(&fixed, sizeof fixed);
        out.U32(uint32_t(translations.size()));
        for (auto& [language, codePage] : translations) {
            out.U16(language);
            out.U16(codePage);
        }
        out.U32(uint32_t(tables.size()));
        for (auto& [key, pairs] : tables) {
            out.Text(key);
            out.U32(uint32_t(pairs.size()));
            for (auto& [entry, text] : pairs) {
                out.Text(entry);
                out.Text(text);
            }
        }
        out.PatchU32(LUMARO_MAGIC_SIZE, uint32_t(out.Size()));
        resources.push_back(
            {Key{16, ""}, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), std::move(out.Data())});
        return true;
    }

    std::string m_folder;
    const std::map<std::string, Bytes>& m_typeLibraries;
    std::string& m_error;
    CTokenStream* m_in = nullptr;
    std::map<std::string, std::string> m_defines;
    uint16_t m_language = 0;
    uint32_t m_nextIconId = 1;
    bool m_styleAdds = false;
    std::map<uint16_t, std::map<uint32_t, std::u16string>> m_strings;
};

Bytes WriteSection(const std::vector<Resource>& resources) {
    CByteWriter out;
    out.Magic(LUMARO_RESOURCE_MAGIC);
    out.U32(uint32_t(resources.size()));
    size_t directory = out.Size();
    for (size_t i = 0; i < resources.size() * LUMARO_RESOURCE_ENTRY_SIZE; ++i) out.U8(0);
    std::vector<uint32_t> typeText(resources.size()), nameText(resources.size()), data(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        if (resources[i].type.id == 0) {
            typeText[i] = uint32_t(out.Size());
            out.Raw(resources[i].type.name.c_str(), resources[i].type.name.size() + 1);
        }
        if (resources[i].name.id == 0) {
            nameText[i] = uint32_t(out.Size());
            out.Raw(resources[i].name.name.c_str(), resources[i].name.name.size() + 1);
        }
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        out.Align(4);
        data[i] = uint32_t(out.Size());
        out.Raw(resources[i].data.data(), resources[i].data.size());
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        size_t at = directory + i * LUMARO_RESOURCE_ENTRY_SIZE;
        const Resource& r = resources[i];
        out.PatchU32(at, r.type.id);
        out.PatchU32(at + 4, r.name.id);
        out.PatchU32(at + 8, typeText[i]);
        out.PatchU32(at + 12, nameText[i]);
        out.PatchU32(at + 16, r.language);
        out.PatchU32(at + 20, data[i]);
        out.PatchU32(at + 24, uint32_t(r.data.size()));
    }
    return std::move(out.Data());
}

}  // namespace

bool CompileRc(const std::string& path, const std::map<std::string, Bytes>& typeLibraries, Bytes& section,
               std::string& error) {
    error.clear();
    Bytes text;
    if (!ReadFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    std::vector<Token> tokens, resolved;
    CRcParser parser(folder, typeLibraries, error);
    if (!Tokenize(std::string(text.begin(), text.end()), true, tokens, error) ||
        !parser.Preprocess(tokens, resolved))
        return false;
    resolved.push_back({Token::End, "", tokens.empty() ? 1 : tokens.back().line});
    CTokenStream in(std::move(resolved));
    std::vector<Resource> resources;
    if (!parser.Parse(in, resources))
        return false;
    section = WriteSection(resources);
    return true;
}

std::string SectionSource(const Bytes& section, const std::string& origin) {
    std::string out = "// Generated by lumaro-rc from " + origin + ": the module's resources. Do not edit.\n";
    out +=
        "__attribute__((section(\".lumaro_rsrc\"), used, aligned(8))) static const unsigned char "
        "kResources[" +
        std::to_string(section.size()) + "] = {";
    for (size_t i = 0; i < section.size(); ++i) {
        if (i % 16 == 0)
            out += "\n   ";
        out += " " + std::to_string(section[i]) + ",";
    }
    out += "\n};\n";
    return out;
}

}  // namespace lumaro_rc
