// The kernel object behind a file handle, as other platform areas see it.
#pragma once

#include <string>

#include "core/kobject.h"

namespace velk {

class FileObject : public KObject {
 public:
  // The open descriptor; valid while the object lives.
  virtual int fd() const = 0;
  // The POSIX path the file was opened under.
  virtual const std::string& path() const = 0;
};

}  // namespace velk
