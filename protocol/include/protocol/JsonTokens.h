// Lookups over a jsmn token table of a JSON text. The text of a token is the bytes from its start up to,
// not including, its end offset: braces included for an object, quotes excluded for a string.
//
// Only the token types are taken from <jsmn.h> here. A translation unit that also parses includes <jsmn.h>
// with JSMN_STATIC defined before this header, so that it gets its own copy of the parser.
#pragma once

#ifndef JSMN_H
#define JSMN_STATIC
#define JSMN_HEADER
#include <jsmn.h>
#undef JSMN_HEADER
#undef JSMN_STATIC
#endif

// The size of the token table a message is parsed into.
constexpr unsigned int JSON_MAX_TOKENS = 256;

// 1 when the token's text has exactly the bytes of the zero-terminated key, else 0 (also for a null
// argument). The token's type does not matter.
int JsonTokenEquals(const char* pJson, const jsmntok_t* pToken, const char* pKey);
// The number of the first token, from 0 upwards, whose text equals the key; -1 when there is none, when a
// pointer is null or when nCount is below 1.
int JsonFindToken(const jsmntok_t* pTokens, int nCount, const char* pJson, const char* pKey);
// Copies the token's text into the zero-filled buffer and returns its length k; 0 when a pointer is null,
// nSize is below 1 or k + 1 exceeds nSize (the buffer is then left as it was).
int JsonCopyTokenText(char* pBuffer, int nSize, const jsmntok_t* pToken, const char* pJson);
// The text of the token that follows the first token equal to the key, copied as JsonCopyTokenText does;
// 0 when the key is missing, is token 0 or is the last token.
int JsonGetValueText(char* pBuffer, int nSize, const jsmntok_t* pTokens, int nCount, const char* pJson,
                     const char* pKey);
