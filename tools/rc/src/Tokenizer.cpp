/*
 * Splits the source text into tokens in one left-to-right pass, trying newlines, blanks, comments,
 * directives, strings and words in that order and leaving any other character as punctuation. A
 * running line count stamps the tokens and error messages. Success ends the list with an End
 * token; an unterminated comment or string returns false without one, so the tokens are usable
 * only after true.
 */
#include "Tokenizer.h"

#include <cctype>

namespace lumaro_rc {

namespace {

bool WordStart(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}
// Dots and hyphens continue a word, so 1.0 or a hyphenated GUID stays whole, but a-b is also one
// word.
bool WordPart(char c) {
    return WordStart(c) || c == '.' || c == '-';
}

}  // namespace

bool Tokenize(const std::string& s, bool doubledQuotes, std::vector<Token>& tokens, std::string& error) {
    tokens.clear();
    int line = 1;
    bool lineStart = true;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            if (end == std::string::npos) {
                error = "line " + std::to_string(line) + ": unterminated comment";
                return false;
            }
            // Newlines inside the comment are counted here because the jump past it bypasses the
            // main loop.
            for (size_t k = i; k < end; ++k) line += s[k] == '\n';
            i = end + 2;
            continue;
        }
        // Blanks and comments leave lineStart set, so an indented # still opens a directive; after
        // any other token it is punctuation.
        if (c == '#' && lineStart) {
            size_t end = s.find('\n', i);
            if (end == std::string::npos)
                end = s.size();
            std::string text = s.substr(i + 1, end - i - 1);
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            tokens.push_back({Token::Directive, text, line});
            // Stops on the newline itself, so the main loop counts it and sets lineStart again.
            i = end;
            continue;
        }
        lineStart = false;
        if (c == '"') {
            std::string text;
            size_t k = i + 1;
            for (;;) {
                if (k >= s.size() || s[k] == '\n') {
                    error = "line " + std::to_string(line) + ": unterminated string";
                    return false;
                }
                char d = s[k];
                if (d == '"') {
                    // With the flag, "a""b" yields the single string a"b; without it, two strings,
                    // a and b.
                    if (doubledQuotes && k + 1 < s.size() && s[k + 1] == '"') {
                        text += '"';
                        k += 2;
                        continue;
                    }
                    break;
                }
                if (d == '\\' && k + 1 < s.size()) {
                    char e = s[k + 1];
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
                    k += 2;
                    continue;
                }
                text += d;
                ++k;
            }
            tokens.push_back({Token::String, text, line});
            i = k + 1;
            continue;
        }
        if (WordStart(c) || (c == '-' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t k = i + 1;
            while (k < s.size() && WordPart(s[k])) ++k;
            tokens.push_back({Token::Word, s.substr(i, k - i), line});
            i = k;
            continue;
        }
        tokens.push_back({Token::Punct, std::string(1, c), line});
        ++i;
    }
    tokens.push_back({Token::End, "", line});
    return true;
}

}  // namespace lumaro_rc
