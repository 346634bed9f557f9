// Building: a new library from one module, or a module added to a library.
// Works on images only; the caller reads the files and writes the result.
#pragma once

#include <optional>

#include "format/byte_image.h"
#include "state/error.h"
#include "state/working_state.h"

namespace kzl {

// Checks the module (and the library, when there is one) and returns the
// image of the library to write. REQUIRES: st.fn1 (module path), st.fn2
// (library path) and st.date_id (the stamp) are set.
[[nodiscard]] Result<Bytes> merge(WorkingState& st, ByteSpan module,
                                  std::optional<ByteSpan> library);
// The same, building in the buffers the files were read into instead of
// copying them into a new one: a creation in `prefixed_module` (the module
// behind kPrefixSize zero bytes, where the new library's prefix goes), a
// merge in `library`. The same bytes and messages as the other form.
[[nodiscard]] Result<Bytes> merge(WorkingState& st, Bytes&& prefixed_module,
                                  std::optional<Bytes>&& library);

// The same for a library that `merge` returned in this run: one made from a
// library that passed its checks and a module that passed its own passes
// them too, so it is not checked again (a run that adds many modules then
// does work in proportion to what it adds, not to the library each time).
[[nodiscard]] Result<Bytes> merge_into_built(WorkingState& st, Bytes&& prefixed_module,
                                             Bytes&& built_library);

// The two ways of building, called by `merge` with the work buffer loaded.
[[nodiscard]] Result<Bytes> create_f2(WorkingState& st);
[[nodiscard]] Result<Bytes> merge_f2(WorkingState& st, std::uint16_t mmi_1st);

}  // namespace kzl
