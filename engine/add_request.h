// From a link and what a front end knows about it to the manager's `AddRequest`: the one rule every
// way of adding a download follows (the add and batch dialogs, quick add, fenwix-get, the remote
// control), so that the same link with the same hints becomes the same download everywhere.
//
// A front end gathers hints (a name the user typed, the browser's referrer and cookies, a folder,
// the add dialog's chosen rendition) and, when it probed the link, the probe's answer. The rule:
// - A stream (the probe found HLS renditions, or without a probe the link looks like a playlist) is
//   an "hls" download in the "video" category, named after the hint's name, else the probe's base
//   name, else the link, with ".mp4" for fragmented MP4 and ".ts" otherwise; it fetches the chosen
//   rendition (the first, the best, unless a hint chose another).
// - Anything else is an "http" download: the hint's name, else the probe's, else one made from the
//   link and type (then marked as guessed, so the server's name may replace it); the probe's size,
//   type and range support when there is a probe, the hint's size otherwise.
// - The category is the hint's when it names one, else the name's and type's; the folder is the
//   hint's, else `folderFor(category)`, and a file (not a stream) placed that way follows its
//   category when the server renames it.
//
// Pure: no I/O, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/manager.h"
#include "engine/probe.h"

namespace engine {

struct LinkHints {
  std::string URL;
  std::string Filename;  // chosen by the user or the browser; "" = decide
  std::string Dir;       // absolute; "" = the category's folder
  std::string Mime;
  std::string Category;  // "" or an unknown name = decide
  int64_t Size = -1;     // -1 unknown
  ReqHeaders Headers;
  std::string Cookies;
  std::string Description;
  int Connections = 0;      // < 1: the setting
  std::string Checksum;     // "ALGO=HEX"; "" = none
  int64_t SpeedLimit = 0;   // bytes per second; 0 = none
  size_t Variant = 0;       // the rendition of a stream, by its place in the probe's list
  bool Start = true;        // enter the queue; false adds it paused
};

// The folder for a category ("" when the caller has none: the download then has no folder and
// fails on start, which no caller that adds without a folder hint may allow).
using FolderForCategory = std::function<std::string(const std::string& category)>;

// The request for `hints`, with `probed` the probe's answer (nullptr: not probed, or it failed).
AddRequest RequestFor(const LinkHints& hints, const ProbeInfo* probed, const FolderForCategory& folderFor);

}  // namespace engine
