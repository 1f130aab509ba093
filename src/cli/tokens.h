#pragma once
// The two tokens a server makes at start-up, handed to the rest of the
// process through its environment: the control token that local tools use
// on the guarded cloud-export routes (kept when a parent process chose one),
// and the browser launch token printed in the Telemetry Explorer address
// (always new). Both are 32 random bytes from the system's cryptographic
// source in unpadded URL-safe base64: 43 characters.
//
// Only the main thread calls these, before any other thread starts.

#include <string>
#include <string_view>

#include "base/child_environment.h"
#include "base/status.h"

namespace kelvra::cli {

inline constexpr size_t kTokenTextLength = 43;

// 32 fresh random bytes as unpadded URL-safe base64.
StatusOr<std::string> NewRandomToken();
std::string Base64UrlUnpadded(std::string_view raw);

// Keeps a non-blank KELVRA_CONTROL_TOKEN as it is; otherwise sets a new one.
Status EnsureOndrelControlToken();
// Always replaces KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN with a new token.
Status EnsureOndrelCloudBrowserLaunchToken();

}  // namespace kelvra::cli
