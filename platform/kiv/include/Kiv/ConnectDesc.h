// What a flow of records connects: an entity path at each end.
#pragma once

#include <Kiv/String8.h>

namespace Kiv {

// The path of an entity as a log's peer names it; empty for "this one".
class EntityUriPath {
public:
  EntityUriPath() noexcept = default;
  explicit EntityUriPath(String8 path) noexcept : path_(std::move(path)) {}

  String8 const& path() const noexcept { return path_; }
  friend bool operator==(EntityUriPath const&, EntityUriPath const&) noexcept = default;

private:
  String8 path_;
};

// The two ends of a flow of records: where it is read and where it goes.
class ConnectDesc {
public:
  ConnectDesc() noexcept = default;
  ConnectDesc(EntityUriPath local, EntityUriPath remote) noexcept
      : local_(std::move(local)), remote_(std::move(remote)) {}

  EntityUriPath const& local() const noexcept { return local_; }
  EntityUriPath const& remote() const noexcept { return remote_; }
  friend bool operator==(ConnectDesc const&, ConnectDesc const&) noexcept = default;

private:
  EntityUriPath local_;
  EntityUriPath remote_;
};

} // namespace Kiv
