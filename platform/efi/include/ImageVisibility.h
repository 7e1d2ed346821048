// Included first in every translation unit of the target build.
//
// An image is one static link: no symbol is ever resolved from outside it. Declaring every
// symbol hidden, declarations included (-fvisibility=hidden covers only definitions), lets
// the compiler reach globals such as gST and gBS PC-relative instead of through the GOT,
// which saves a load per access and a relocation per symbol.
#pragma GCC visibility push(hidden)
