#pragma once

namespace skarvo::host {

// Starts the web engine's helper processes with the VP8 encoder hook (host/engine) loaded, when
// both files are installed beside the app (build tree) or in ../lib/skarvo (package). A user's
// own QTWEBENGINEPROCESS_PATH wins; SKARVO_ENCODER_HOOK=0 runs the engine as it is. Call before
// the engine starts.
void use_engine_encoder_hook();

}  // namespace skarvo::host
