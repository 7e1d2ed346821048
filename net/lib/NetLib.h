// The network library's small services: token maps, list helpers, IPv4 address arithmetic,
// service children, controller questions and deferred procedure calls.
#pragma once

#include "net/lib/NetAddress.h"
#include "net/lib/NetController.h"
#include "net/lib/NetDpc.h"
#include "net/lib/NetList.h"
#include "net/lib/NetServiceChild.h"
#include "net/lib/NetTokenMap.h"
