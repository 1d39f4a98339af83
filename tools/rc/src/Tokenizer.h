// Tokens of IDL and resource scripts: words (names, numbers, GUIDs), strings, punctuation and
// preprocessor lines; comments are dropped.
#pragma once

#include <string>
#include <vector>

namespace lumaro_rc {

struct Token {
    enum Kind { Word, String, Punct, Directive, End } kind;
    std::string text;
    int line;
};

// `doubledQuotes`: "" inside a string is one quote, as resource scripts write it.
bool Tokenize(const std::string& source, bool doubledQuotes, std::vector<Token>& tokens, std::string& error);

class CTokenStream {
  public:
    explicit CTokenStream(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    const Token& Peek(size_t ahead = 0) const {
        size_t at = m_at + ahead;
        return at < m_tokens.size() ? m_tokens[at] : m_tokens.back();
    }
    const Token& Next() {
        const Token& t = Peek();
        if (m_at < m_tokens.size() - 1)
            ++m_at;
        return t;
    }
    bool IsPunct(const char* p) const { return Peek().kind == Token::Punct && Peek().text == p; }
    bool IsWord(const char* w) const { return Peek().kind == Token::Word && Peek().text == w; }
    bool Accept(const char* p) {
        if (!IsPunct(p))
            return false;
        Next();
        return true;
    }
    bool AcceptWord(const char* w) {
        if (!IsWord(w))
            return false;
        Next();
        return true;
    }
    std::string Where() const { return "line " + std::to_string(Peek().line); }

  private:
    std::vector<Token> m_tokens;  // always ends with an End token
    size_t m_at = 0;
};

}  // namespace lumaro_rc
