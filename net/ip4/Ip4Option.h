// IPv4 header options (RFC 791, section 3.1): checking a list for well-formedness, and
// choosing the options that go into each fragment.
//
// Tessaline does not forward, so it never acts on an option: a received source route must be
// complete (this host is its last hop) and no route is recorded. The walks never read past
// the given length.
#pragma once

#include <uefi/Types.h>

// The option area of a 60-byte header.
inline constexpr UINT32 IP4_MAX_OPTIONS = 40;

// Option types with rules of their own; bit 7 of a type asks for a copy in every fragment.
inline constexpr UINT8 IP4_OPTION_EOP = 0;
inline constexpr UINT8 IP4_OPTION_NOP = 1;
inline constexpr UINT8 IP4_OPTION_RR = 7;      // record route
inline constexpr UINT8 IP4_OPTION_LSRR = 131;  // loose source and record route
inline constexpr UINT8 IP4_OPTION_SSRR = 137;  // strict source and record route
inline constexpr UINT8 IP4_OPTION_COPY_MASK = 0x80;

// TRUE when the Length bytes at Options form a valid list: Received for a header from the
// network, FALSE for options a consumer asks us to send.
bool Ip4CheckOptions(const UINT8 *Options, UINT32 Length, bool Received);

// Copies the options that belong in a fragment into Buffer: every option in the first
// fragment, only those with the copy flag in later ones, padded with an end-of-list byte and
// zeros to a multiple of 4. *BufferLength is the size Buffer has on entry and the size used
// (0: no options) on return. EFI_BUFFER_TOO_SMALL with the size needed when Buffer is null or
// too small. Length is at most IP4_MAX_OPTIONS; the list is one that Ip4CheckOptions passed.
EFI_STATUS Ip4SelectOptions(const UINT8 *Options, UINT32 Length, bool FirstFragment, UINT8 *Buffer,
                            UINT32 *BufferLength);
