// Language matching for HII strings and component names.
#pragma once

#include <uefi/Types.h>

// The first language of Supported that matches a candidate, trying candidates in order, as a
// pool copy that the caller frees, or null. The candidate list ends with a null pointer; empty
// candidates are skipped.
//
// RFC 4646 mode: Supported is a ";"-separated list; a candidate (up to its first ";") matches
// an entry it is a prefix of; when none matches, the candidate is cut at its last "-" and
// tried again, down to its first subtag. ISO 639-2 mode: Supported is a concatenation of
// three-letter codes and a candidate's first three letters must equal one of them.
//
// The mode is a UINTN so that the variadic list starts after a parameter that default
// argument promotion leaves as it is.
inline constexpr UINTN LANGUAGE_ISO639 = 0;
inline constexpr UINTN LANGUAGE_RFC4646 = 1;
CHAR8 *BestLanguage(const CHAR8 *Supported, UINTN RfcMode, ...);
