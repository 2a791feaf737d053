#pragma once

// libcurl's process-wide set-up, made once before the first handle of any kind.
namespace net {

// Initialises libcurl the first time it is called, from any thread; later calls return at once.
void InitialiseCurl();

}  // namespace net
