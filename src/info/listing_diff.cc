/*
 * Compares two listings line by line and reports the differences in two forms: a unified diff, and
 * lists of removed, added and changed lines with their paths. diff_listings draws both forms from
 * a single edit script. json_diff_document writes the result as JSON and takes an empty unified
 * text to mean that the listings are the same.
 */
#include "info/listing_diff.h"

#include "info/json_listing.h"
#include "info/json_writer.h"
#include "info/line_diff.h"

namespace kzl {

namespace {

// The path of every line: the keys of the groups it lies in, and its own.
std::vector<std::vector<std::string>> paths_of(const std::vector<FreeLine>& lines) {
  std::vector<std::vector<std::string>> paths;
  std::vector<std::string> open;
  for (const FreeLine& l : lines) {
    // A line at depth d keeps the first d open keys and adds its own. After "header" at depth 0
    // and a field at depth 1, the next line at depth 0 cuts the stack to nothing, which leaves the
    // group. The min stops resize from padding with empty keys when the stack is shorter than the
    // depth.
    open.resize(std::min(open.size(), static_cast<std::size_t>(l.depth)));
    open.push_back(l.key);
    paths.push_back(open);
  }
  return paths;
}

// Keeps one text per line in the same order, so a position in the edit script's texts is also a
// position in the FreeLine vectors and the paths.
std::vector<std::string> texts_of(const std::vector<FreeLine>& lines) {
  std::vector<std::string> t;
  t.reserve(lines.size());
  for (const FreeLine& l : lines) t.push_back(line_text(l));
  return t;
}

std::string shown(std::string_view name) {
  std::string s;
  append_escaped(s, name);
  return s;
}

}  // namespace

ListingDiff diff_listings(const std::vector<FreeLine>& old_lines, const std::vector<FreeLine>& new_lines,
                          std::string_view old_name, std::string_view new_name) {
  const std::vector<std::string> a = texts_of(old_lines), b = texts_of(new_lines);
  const std::vector<Edit> script = edit_script(a, b);
  ListingDiff d;
  d.unified = unified_diff(a, b, script, shown(old_name), shown(new_name));
  const auto pa = paths_of(old_lines), pb = paths_of(new_lines);

  // In each run of changes, a removed line and an added line of the same
  // path are one changed value.
  std::size_t ia = 0, ib = 0;
  for (std::size_t k = 0; k < script.size();) {
    if (script[k] == Edit::keep) {
      ++k, ++ia, ++ib;
      continue;
    }
    // `gone` holds positions in old_lines and `come` positions in new_lines. ia and ib advance
    // with each step that uses a line of their side, so they stay in step with the script.
    std::vector<std::size_t> gone, come;
    for (; k < script.size() && script[k] != Edit::keep; ++k)
      (script[k] == Edit::remove ? gone : come).push_back(script[k] == Edit::remove ? ia++ : ib++);
    std::vector<bool> paired(come.size(), false);
    for (std::size_t r : gone) {
      std::size_t j = 0;
      // Takes the first added line that is still free, has the same path and holds another value.
      // If "cdlen" under one module goes from 0x0040 to 0x0050, the two lines become one change.
      // Equal values are passed over, since a change from a value to itself would say nothing, and
      // `paired` keeps an added line from being used twice.
      while (j < come.size() && (paired[j] || pb[come[j]] != pa[r] ||
                                 new_lines[come[j]].value == old_lines[r].value))
        ++j;
      if (j < come.size()) {
        paired[j] = true;
        d.changed.push_back({pa[r], old_lines[r].value, new_lines[come[j]].value});
      } else {
        d.removed.push_back({pa[r], old_lines[r].value});
      }
    }
    // What found no partner is an addition; this waits until the whole run of removals has had its
    // choice.
    for (std::size_t j = 0; j < come.size(); ++j)
      if (!paired[j]) d.added.push_back({pb[come[j]], new_lines[come[j]].value});
  }
  return d;
}

std::string json_diff_document(const ListingDiff& d, std::string_view old_name,
                               std::string_view new_name) {
  Json j;
  auto path = [&](const std::vector<std::string>& p) {
    j.open('[', "path");
    for (const std::string& step : p) j.string({}, step);
    j.close(']');
  };
  auto lines = [&](std::string_view key, const std::vector<LineChange>& list) {
    j.open('[', key);
    for (const LineChange& c : list) {
      j.open('{');
      path(c.path);
      j.string("value", c.value);
      j.close('}');
    }
    j.close(']');
  };
  j.open('{');
  j.string("schema", kJsonSchemaName);
  j.open('{', "diff");
  j.string("old_file", shown(old_name));
  j.string("new_file", shown(new_name));
  j.boolean("same", d.unified.empty());
  lines("removed", d.removed);
  lines("added", d.added);
  j.open('[', "changed");
  for (const ValueChange& c : d.changed) {
    j.open('{');
    path(c.path);
    j.string("old", c.old_value);
    j.string("new", c.new_value);
    j.close('}');
  }
  // Closes the "changed" array, then the "diff" object, then the document. Json does not check
  // that a bracket matches the one opened, so this order must mirror the opens above.
  j.close(']');
  j.close('}');
  j.close('}');
  j.out += '\n';
  return std::move(j.out);
}

}  // namespace kzl
