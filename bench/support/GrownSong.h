#pragma once

#include <cstddef>
#include <string>

namespace benchsupport {

// A real MP4 file (`small`, its media data box before any box that points into it) grown to
// `bytes` by random filler after the audio, so every chunk offset still points where it did and
// the song takes tags as a downloaded one does. Aborts when `small` has no media data box or is
// larger than `bytes`.
std::string GrownSong(const std::string& small, std::size_t bytes);

}  // namespace benchsupport
