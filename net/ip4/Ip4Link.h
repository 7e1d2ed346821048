// The link interface: one station address on the controller with its ARP child. It resolves
// next hops (broadcast, multicast mapping, or ARP with one wait per target), keeps the frames
// it handed to the managed network until they complete, and keeps one receive posted while
// its owner wants frames.
//
// Completions: the managed network's and ARP's events are TPL_NOTIFY notifications that only
// queue the matching deferred call at TPL_CALLBACK, where all list work happens. Cancelling
// and stopping run the deferred calls before they return, so a frame's completion has
// happened when they do.
#pragma once

#include "net/ip4/Ip4Impl.h"

// Selects the frames Ip4LinkCancelFrames cancels.
typedef bool (*IP4_FRAME_FILTER)(const IP4_LINK_TX_REQ *Frame, VOID *Context);

// A new unconfigured interface over the managed-network child, or null (no child, no memory,
// or no mode data).
IP4_LINK_IF *Ip4LinkCreate(EFI_MANAGED_NETWORK_PROTOCOL *MnpProtocol, EFI_HANDLE Controller, EFI_HANDLE DriverImage);

// Sets the station address and mask (0 or of class A to C, mask contiguous: the callers'
// checks) and replaces the ARP child; address 0 leaves the interface without one.
EFI_STATUS Ip4LinkSetAddress(IP4_LINK_IF *Interface, UINT32 Address, UINT32 Mask);

// Aborts the frames of IpInstance and drops its reference; the last one also aborts the
// service's own frames, stops the receive and frees the interface. Always EFI_SUCCESS.
EFI_STATUS Ip4LinkRelease(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance);

// Sends Packet to NextHop (host order). On EFI_SUCCESS OnDone runs exactly once later with
// the transmit status; on an error it never runs and nothing stays queued.
EFI_STATUS Ip4LinkSendFrame(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet,
                            UINT32 NextHop, IP4_FRAME_DONE OnDone, VOID *Context);

// Posts the receive: EFI_ALREADY_STARTED while one is posted, EFI_OUT_OF_RESOURCES, or the
// managed network's error.
EFI_STATUS Ip4LinkStartReceive(IP4_LINK_IF *Interface, IP4_INSTANCE_DATA *IpInstance, IP4_FRAME_DONE OnDone,
                               VOID *Context);
// Cancels the posted receive, if any; its OnDone runs with EFI_ABORTED before this returns.
VOID Ip4LinkStopReceive(IP4_LINK_IF *Interface);

// Cancels every waiting or sent frame that Filter selects (every frame without a filter):
// waiting frames complete with Status, sent ones with the managed network's cancel status.
VOID Ip4LinkCancelFrames(IP4_LINK_IF *Interface, EFI_STATUS Status, IP4_FRAME_FILTER Filter, VOID *Context);

// Completes the frames, resolutions and the receive whose deferred call could not be
// queued. The link does it before each send and cancellation; the service's tick too.
VOID Ip4LinkReapLost(IP4_LINK_IF *Interface);

// Filters: the frame's sender is Context; the frame's packet or context is Context.
bool Ip4LinkOwnedBy(const IP4_LINK_TX_REQ *Frame, VOID *Context);
bool Ip4LinkCarries(const IP4_LINK_TX_REQ *Frame, VOID *Context);

// A completion that releases the packet and nothing else.
VOID Ip4LinkDropSentPacket(IP4_INSTANCE_DATA *IpInstance, NET_BUFFER *Packet, EFI_STATUS Status, INTN LinkFlags,
                           VOID *Context);
