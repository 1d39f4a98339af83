// What the platform's COM parts share among themselves.
#pragma once

// Whether the calling thread has initialised COM (CoInitialize, CoInitializeEx) and not yet uninitialised.
bool ComIsInitializedOnThread();
