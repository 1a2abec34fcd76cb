// The JSON core in one include: value tree, strict reader, writer, records, command arguments.
#pragma once

#include "json/args.h"    // IWYU pragma: export
#include "json/reader.h"  // IWYU pragma: export
#include "json/record.h"  // IWYU pragma: export
#include "json/value.h"   // IWYU pragma: export
#include "json/writer.h"  // IWYU pragma: export
