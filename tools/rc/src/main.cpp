// lumaro-rc: compiles a module's IDL and resource script into the source of its resource section, or the
// IDL alone into a header of its identifiers.
//   lumaro-rc [--idl file.idl] --rc file.rc --out resources.cpp [--bin resources.bin]
//   lumaro-rc --idl file.idl --header ids.h
#include <rc/ResourceCompiler.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A failed open puts the stream in a failed state, in which the write does nothing, so the one
// test at the end covers opening too.
bool Write(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

// Returns 2 so that callers can tell a wrong command line from a failed compilation or file
// access, which exits with 1.
int Usage() {
    fprintf(stderr,
            "usage: lumaro-rc [--idl file.idl] --rc file.rc --out resources.cpp [--bin resources.bin]\n"
            "       lumaro-rc --idl file.idl --header ids.h\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string idl, rc, outPath, binPath, headerPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option takes a value, so a last argument with nothing after it is an error
        // whatever it is.
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--idl")
            idl = argv[++i];
        else if (arg == "--rc")
            rc = argv[++i];
        else if (arg == "--out")
            outPath = argv[++i];
        else if (arg == "--bin")
            binPath = argv[++i];
        else if (arg == "--header")
            headerPath = argv[++i];
        else
            return Usage();
    }
    // Header mode needs the IDL and rejects the resource options; otherwise the script and output
    // path are required, while the IDL and binary copy stay optional.
    if (!headerPath.empty() ? idl.empty() || !rc.empty() || !outPath.empty() || !binPath.empty()
                            : rc.empty() || outPath.empty())
        return Usage();
    std::map<std::string, lumaro_rc::Bytes> typeLibraries;
    std::string error;
    if (!idl.empty()) {
        std::ifstream in(idl, std::ios::binary);
        if (!in) {
            fprintf(stderr, "lumaro-rc: cannot read %s\n", idl.c_str());
            return 1;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Without a slash, npos + 1 wraps to 0 and the whole path is kept; src/app.idl gives
        // app.idl.
        std::string base = idl.substr(idl.find_last_of('/') + 1);
        if (!headerPath.empty()) {
            std::string header;
            if (!lumaro_rc::CompileIdlHeader(text, base, header, error)) {
                fprintf(stderr, "%s: %s\n", idl.c_str(), error.c_str());
                return 1;
            }
            if (!Write(headerPath, header.data(), header.size())) {
                fprintf(stderr, "lumaro-rc: cannot write %s\n", headerPath.c_str());
                return 1;
            }
            return 0;
        }
        lumaro_rc::Bytes library;
        if (!lumaro_rc::CompileIdl(text, library, error)) {
            fprintf(stderr, "%s: %s\n", idl.c_str(), error.c_str());
            return 1;
        }
        // The library is keyed by file name alone: app.idl becomes app.tlb, and a name without a
        // dot just gains the extension.
        typeLibraries[base.substr(0, base.rfind('.')) + ".tlb"] = library;
    }
    lumaro_rc::Bytes section;
    // Without an IDL the map is passed empty.
    if (!lumaro_rc::CompileRc(rc, typeLibraries, section, error)) {
        fprintf(stderr, "%s: %s\n", rc.c_str(), error.c_str());
        return 1;
    }
    std::string source = lumaro_rc::SectionSource(section, rc.substr(rc.find_last_of('/') + 1));
    // The binary copy is attempted only after the source was written, so if it fails the source
    // file remains on disk despite the exit code of 1.
    if (!Write(outPath, source.data(), source.size()) ||
        (!binPath.empty() && !Write(binPath, section.data(), section.size()))) {
        fprintf(stderr, "lumaro-rc: cannot write the output\n");
        return 1;
    }
    return 0;
}
