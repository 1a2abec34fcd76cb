// The records the shell's plugin commands read from the page and answer it with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"
#include "json/value.h"

namespace wrenlow::app {

// A message channel the page hands to a command: the page's callback that takes its messages.
struct PageChannel {
  std::uint64_t id = 0;
};
WRENLOW_JSON_RECORD(PageChannel, required("__channel__", &PageChannel::id));

// The answer of "plugin:updater|check" when an update was found.
struct UpdateMetadata {
  std::uint64_t rid = 0;  // the update's handle, released by "plugin:resources|close"
  std::string currentVersion;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  json::Value rawJson;  // the endpoint's whole answer
};
WRENLOW_JSON_RECORD(UpdateMetadata, required("rid", &UpdateMetadata::rid),
                    required("currentVersion", &UpdateMetadata::currentVersion),
                    required("version", &UpdateMetadata::version),
                    defaulted("date", &UpdateMetadata::date).omitted_when_none(),
                    defaulted("body", &UpdateMetadata::body).omitted_when_none(),
                    required("rawJson", &UpdateMetadata::rawJson));

// One message of the download's progress channel: Started (with the announced length when the
// server gave one), Progress (each chunk), Finished.
struct DownloadEventData {
  std::optional<std::uint64_t> contentLength;
  std::optional<std::uint64_t> chunkLength;
};
WRENLOW_JSON_RECORD(DownloadEventData,
                    defaulted("contentLength", &DownloadEventData::contentLength).omitted_when_none(),
                    defaulted("chunkLength", &DownloadEventData::chunkLength).omitted_when_none());

struct DownloadEvent {
  std::string event;
  std::optional<DownloadEventData> data;
};
WRENLOW_JSON_RECORD(DownloadEvent, required("event", &DownloadEvent::event),
                    defaulted("data", &DownloadEvent::data).omitted_when_none());

}  // namespace wrenlow::app
