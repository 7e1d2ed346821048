// IPv4 header options (RFC 791, section 3.1): checking a list for well-formedness, and
// choosing the options that go into each fragment. The list is walked with net/wire's
// option walk, which never reads past the given length.
//
// Tessaline does not forward, so it never acts on an option: a received source route must be
// complete (this host is its last hop) and no route is recorded.
#pragma once

#include <uefi/Types.h>

#include "net/lib/NetDrop.h"

// Passed when the Length bytes at Options form a valid list: Received for a header from the
// network, FALSE for options a consumer asks us to send. BadOption otherwise.
NET_CHECK Ip4CheckOptionList(const UINT8 *Options, UINT32 Length, bool Received);
inline bool Ip4CheckOptions(const UINT8 *Options, UINT32 Length, bool Received) {
  return Ip4CheckOptionList(Options, Length, Received).Passed();
}

// Copies the options that belong in a fragment into Buffer: every option in the first
// fragment, only those with the copy flag in later ones, padded with an end-of-list byte and
// zeros to a multiple of 4. *BufferLength is the size Buffer has on entry and the size used
// (0: no options) on return. EFI_BUFFER_TOO_SMALL with the size needed when Buffer is null or
// too small. Length is at most IP4_OPTIONS_MAX; the list is one that Ip4CheckOptions passed.
EFI_STATUS Ip4SelectOptions(const UINT8 *Options, UINT32 Length, bool FirstFragment, UINT8 *Buffer,
                            UINT32 *BufferLength);
