// The data objects the host sees are this library's; the real library
// reaches its own copies (through hidden aliases, whatever the load flags),
// so each call copies the host's values in before it and the real
// library's changes out after it. A change is recorded as an "=" line when
// the next call sees it.
#pragma once

namespace record {

// Finds the real library's copies (null: the copy is skipped).
void bind_data_objects(void *handle);
void copy_in();
void copy_out();

}  // namespace record
