/*
 * Turns the gathered facts about a module or library, with a list of problems, into the text of
 * one DOT digraph. Drawing walks the facts and adds nodes, edges and clusters to a Graph, which
 * writes nothing until its text is asked for at the end, so a node can still gain lines and marks
 * after it is made. The order is fixed: the file node, the clusters, the objects or their summary,
 * then the problems, because marking looks up what has been drawn. Node ids are built from a kind
 * letter and an offset, which is how two paths to one object meet in the same node.
 */
#include "info/dot_graph.h"

#include <map>
#include <optional>
#include <set>

#include "info/json_listing.h"

namespace kzl {

namespace {

// id_of and block_node cut the first two characters off this result, so its prefix must stay
// exactly two characters long or the node ids change.
std::string hex(std::size_t v) { return hex_word(v); }

// The content of a DOT string: the quote and the backslash escaped, so
// that the \xNN of a shown name stays as it is.
std::string dot_text(std::string_view s) {
  // A shown \x41 leaves here as \\x41, which Graphviz prints as \x41 again. Text must pass through
  // once only: a second pass would double the backslashes it has just added.
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A node's name: a letter for its kind and its offset in hex.
std::string id_of(char kind, std::size_t at) { return kind + hex(at).substr(2); }

// The kind letter of the object a step of a problem's path names, or 0.
char object_kind(const std::string& step) {
  // The whole step must match, so a step that names a slot gives 0; mark then uses it only to
  // choose a table.
  if (step == "menu") return 'm';
  if (step == "item") return 'i';
  if (step == "jump table") return 'j';
  return 0;
}

constexpr const char* kProblemColour = "#c0392b";
constexpr const char* kFoldColour = "#b9770e";

// The default shape equals the one in the graph's node defaults, so node_text leaves it out. A
// cluster of -1 means the node stands outside every cluster.
struct Node {
  std::string shape = "box";
  std::string style;
  std::vector<std::string> lines;
  std::vector<std::string> marks;  // problems and damage: the node is drawn red
  bool folded = false;
  bool left = false;  // lines left-justified (summaries)
  int cluster = -1;
};

// Collects the graph and writes it out on request. Nodes live in a std::map, whose references stay
// valid while others are inserted, so a caller may hold a Node& and go on adding nodes. The output
// follows the order of first creation, not the order of the map's keys.
class Graph {
 public:
  // The node `id`; `made` tells whether it is new.
  Node& node(const std::string& id, bool* made = nullptr) {
    // A node that exists already comes back as it is, with its lines and marks kept. Callers that
    // fill a node only when `made` is true rely on this to avoid overwriting it.
    const auto [it, added] = nodes_.try_emplace(id);
    if (added) order_.push_back(id);
    if (made) *made = added;
    return it->second;
  }
  // Unlike node(), this never creates anything, so it also serves as the test of whether an object
  // was drawn. The result is null when it was not.
  Node* find(const std::string& id) {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  // Equal edges are kept, not merged, so an object reached twice shows two. `attrs` goes out as
  // given: the caller must escape whatever text it puts there.
  void edge(const std::string& from, const std::string& to, const std::string& attrs = {}) {
    edges_.push_back(from + " -> " + to + (attrs.empty() ? "" : " [" + attrs + "]"));
  }
  // Returns the index to store in Node::cluster. It counts from 0, while text() names the subgraph
  // one higher: index 0 is written as cluster_1.
  int cluster(std::string label) {
    clusters_.push_back(std::move(label));
    return static_cast<int>(clusters_.size()) - 1;
  }

  std::string text(std::string_view title) const {
    std::string out = "digraph kzlinfo {\n";
    out += "  graph [rankdir=LR, fontname=\"DejaVu Sans\", fontsize=12, labelloc=t, nodesep=0.12, "
           "ranksep=0.45, label=\"" + dot_text(title) + "\"];\n";
    out += "  node [shape=box, fontname=\"DejaVu Sans\", fontsize=10, height=0.3, "
           "margin=\"0.08,0.04\"];\n";
    out += "  edge [fontname=\"DejaVu Sans\", fontsize=8, arrowsize=0.6];\n";
    // A cluster that holds no node is left out.
    for (std::size_t c = 0; c < clusters_.size(); ++c) {
      std::string members;
      // A node's statement has to stand inside the subgraph for Graphviz to draw it in that
      // cluster. Each cluster scans the whole node list, so the cost grows with clusters times
      // nodes.
      for (const std::string& id : order_)
        if (nodes_.at(id).cluster == static_cast<int>(c)) members += "    " + node_text(id) + "\n";
      if (members.empty()) continue;
      out += "  subgraph cluster_" + std::to_string(c + 1) + " {\n";
      out += "    label=\"" + dot_text(clusters_[c]) +
             "\"; style=rounded; color=\"#8c8c8c\"; fontsize=10;\n";
      out += members + "  }\n";
    }
    for (const std::string& id : order_)
      if (nodes_.at(id).cluster < 0) out += "  " + node_text(id) + "\n";
    // Edges come last and at the top level. An edge written inside a subgraph would pull both its
    // ends into that cluster.
    for (const std::string& e : edges_) out += "  " + e + ";\n";
    out += "}\n";
    return out;
  }

 private:
  std::string node_text(const std::string& id) const {
    const Node& n = nodes_.at(id);
    std::string label;
    // In a DOT label \l ends a line and justifies it to the left, while \n ends a centred one.
    // They are added after dot_text has run on the line, since escaping them would print them as
    // plain characters.
    const char* end = n.left ? "\\l" : "\\n";
    std::vector<std::string> all = n.lines;
    for (const std::string& m : n.marks) all.push_back("! " + m);
    for (std::size_t k = 0; k < all.size(); ++k) {
      label += dot_text(all[k]);
      // Left-justified text needs its terminator after the last line too, centred text only
      // between lines: A and B give "A\lB\l" or "A\nB".
      if (n.left || k + 1 < all.size()) label += end;
    }
    std::string s = id + " [label=\"" + label + "\"";
    if (n.shape != "box") s += ", shape=" + n.shape;
    std::string style = n.style;
    // Styles add up: a rounded menu that is folded becomes "rounded,dashed".
    if (n.folded) style += style.empty() ? "dashed" : ",dashed";
    if (!style.empty()) s += ", style=\"" + style + "\"";
    // A problem's colour takes precedence over the fold's. A node with both is still told as
    // folded by its dashed outline and its added line.
    if (!n.marks.empty()) {
      s += std::string(", color=\"") + kProblemColour + "\", penwidth=2";
    } else if (n.folded) {
      s += std::string(", color=\"") + kFoldColour + "\"";
    }
    return s + "];";
  }

  std::map<std::string, Node> nodes_;
  std::vector<std::string> order_;
  std::vector<std::string> edges_;
  std::vector<std::string> clusters_;
};

// The file's facts as graph: one node per object, or the summary.
class Drawing {
 public:
  // Both arguments are held by reference, and lib_ points into `facts`, so they must outlive the
  // Drawing. lib_ stays null when the facts hold no library.
  Drawing(const FileFacts& facts, const ShowText& show) : facts_(facts), show_(show) {
    lib_ = facts.library ? &*facts.library : nullptr;
  }

  Graph g;

  // The quotes are added raw. node_text escapes the finished line, so escaping here as well would
  // show stray backslashes.
  std::string quoted(ByteSpan b) const {
    std::string s = "\"";
    s += show_(b);
    s += '"';
    return s;
  }

  void file_node(std::string_view name) {
    Node& f = g.node("file");
    f.shape = "note";
    std::string shown;
    append_escaped(shown, name);
    f.lines.push_back(shown);
    // Kept when the facts hold neither a module nor a library; the node then shows just the name,
    // this word and the length.
    std::string kind = "unknown";
    std::vector<HeaderField> fields;
    if (facts_.module) {
      kind = is_text_id(facts_.module->header.id) ? "text module" : "graphic module";
      fields = header_fields(facts_.module->header);
    } else if (lib_) {
      kind = "library";
      if (lib_->header) fields = header_fields(*lib_->header);
    }
    f.lines.push_back(kind + ", " + hex(facts_.length) + " bytes");
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (!line.empty()) line += "  ";
      line += std::string(fields[k].name) + " " +
              (fields[k].count ? std::to_string(fields[k].value) : hex(fields[k].value));
      if (k % 4 == 3) {
        f.lines.push_back(line);
        line.clear();
      }
    }
    if (lib_ && !lib_->header) f.marks.push_back("header outside the file");
    if (lib_ && !lib_->history) f.marks.push_back(lib_->history_damage);
  }

  // Counts distinct pairs of kind and offset, so a record named by two slots counts once, while a
  // menu and an item at the same offset count as two. Blocks and core offsets are not counted.
  // draw() compares the result with kDotObjectsDrawn to choose between the two forms of drawing.
  std::size_t objects() const {
    std::set<std::pair<char, std::size_t>> seen;
    auto count = [&](const TableFacts& t) {
      for (const MenuFacts& m : t.menus) {
        seen.insert({'m', m.at});
        for (const ItemFacts& f : m.items) {
          seen.insert({'i', f.at});
          // A jump offset of zero means no jump table here, as it does in draw_item and slot_of;
          // the three tests must agree.
          if (f.jump && *f.jump != 0) seen.insert({'j', *f.jump});
        }
      }
    };
    if (facts_.module) count(facts_.module->table);
    if (lib_) {
      count(lib_->text);
      count(lib_->graphic);
    }
    return seen.size();
  }

  // Clusters: one per packed module, or the module file's body.
  void clusters() {
    // Has to run before anything is drawn, because cluster_of and the block nodes read the indexes
    // stored here.
    if (facts_.module) {
      const ModuleFacts& m = *facts_.module;
      body_cluster_ = g.cluster("module body @" + hex(m.body) + ", loadable block @" + hex(m.block) +
                                ", " + hex(m.cdlen) + " bytes");
      return;
    }
    if (!lib_) return;
    for (std::size_t k = 0; k < lib_->modules.size(); ++k) {
      const PackedModule& p = lib_->modules[k];
      // One entry is added per module, in module order, so that module_clusters_[k] belongs to
      // lib_->modules[k].
      module_clusters_.push_back(g.cluster(
          "module " + std::to_string(k + 1) + ": " +
          (p.text && p.graphic ? "text and graphic" : (p.text ? "text" : "graphic")) + ", body @" +
          hex(p.body)));
    }
  }

  int cluster_of(std::size_t at) const {
    // The body runs from its start up to, but not including, the file length. An offset outside
    // that range gets -1 and is drawn outside the cluster.
    if (facts_.module) return at >= facts_.module->body && at < facts_.length ? body_cluster_ : -1;
    if (!lib_) return -1;
    const auto k = module_of(*lib_, at);
    return k ? module_clusters_[*k] : -1;
  }

  std::string block_node(std::size_t module) {
    const PackedModule& p = lib_->modules[module];
    // The id holds both offset and length, so modules that name the same block with the same
    // length share one node, which stays in the cluster of the first to ask for it. Blocks at one
    // offset with different lengths remain separate nodes.
    std::string id = id_of('b', p.block) + "_" + hex(p.cdlen).substr(2);
    bool made = false;
    Node& n = g.node(id, &made);
    if (made) {
      n.shape = "component";
      n.lines = {"loadable block", "@" + hex(p.block) + ", " + hex(p.cdlen) + " bytes"};
      n.cluster = module_clusters_[module];
    }
    return id;
  }

  std::string module_block_node() {
    // A module file has a single loadable block, so a fixed id is enough. Later calls find the
    // node made and only return its id.
    const ModuleFacts& m = *facts_.module;
    bool made = false;
    Node& n = g.node("block", &made);
    if (made) {
      n.shape = "component";
      n.lines = {"loadable block", "@" + hex(m.block) + ", " + hex(m.cdlen) + " bytes"};
      n.cluster = body_cluster_;
    }
    return "block";
  }

  std::string table_node(const std::string& id, const std::string& what, std::size_t at,
                         const TableFacts& t) {
    // Call this once for each table: a second call would add another edge from the file node and
    // repeat the damage mark. The id is returned so that summarise can pass it on to boxes().
    Node& n = g.node(id);
    n.shape = "folder";
    n.lines = {what, "@" + hex(at) + ", " + std::to_string(t.menus.size()) + " slots"};
    if (!t.damage.empty()) n.marks.push_back(t.damage);
    g.edge("file", id);
    return id;
  }

  // Every object its own node.
  void draw_table(const std::string& table, const TableFacts& t) {
    for (const MenuFacts& m : t.menus) {
      const std::string id = id_of('m', m.at);
      bool made = false;
      Node& n = g.node(id, &made);
      if (made) {
        n.style = "rounded";
        n.lines = {m.name ? quoted(*m.name) : "slot " + std::to_string(m.slot), "@" + hex(m.at)};
        n.cluster = cluster_of(m.at);
      }
      // A slot that only repeats another slot's record adds no mark, so the shared node does not
      // show the same damage twice.
      if (!m.damage.empty() && !m.same_as) g.node(id).marks.push_back(m.damage);
      // Drawn whether or not the node is new, so a record shared by two slots has two labelled
      // edges from the table.
      g.edge(table, id, "label=\"slot " + std::to_string(m.slot) + "\"");
      for (std::size_t k = 0; k < m.items.size(); ++k) draw_item(id, k + 1, m.items[k]);
    }
  }

  void draw_item(const std::string& menu, std::size_t number, const ItemFacts& f) {
    const std::string id = id_of('i', f.at);
    bool made = false;
    Node& n = g.node(id, &made);
    // The edge comes before the return on a known item: each menu that reaches the item gets its
    // edge, while the item's content, jump table and core are drawn only the first time.
    g.edge(menu, id, "label=\"" + std::to_string(number) + "\"");
    if (!made) return;
    n.lines = {f.name ? quoted(*f.name) : "item", "@" + hex(f.at)};
    n.cluster = cluster_of(f.at);
    if (!f.damage.empty()) n.marks.push_back(f.damage);
    if (f.jump && *f.jump != 0) {
      const std::string jt = id_of('j', *f.jump);
      bool jt_made = false;
      Node& j = g.node(jt, &jt_made);
      g.edge(id, jt);
      // An item that shares a jump table already drawn adds only its own edge; the table's text
      // and tail edge exist by now.
      if (!jt_made) return;
      j.shape = "box3d";
      j.lines = {"jump table", "@" + hex(*f.jump)};
      j.cluster = cluster_of(*f.jump);
      // The tail edge is drawn only in a library, and only when the item's block offset and length
      // together lead to a packed module.
      if (lib_ && f.block && f.cdlen) {
        if (const auto k = module_of_block(*lib_, *f.block, *f.cdlen))
          g.edge(jt, block_node(*k), "label=\"tail\"");
      }
    } else if (f.core) {
      // Reached only when there is no jump table: an item with a nonzero jump offset never gets a
      // core edge, even if it has a core value.
      draw_core(id, *f.core);
    }
  }

  // A core offset inside a loadable block points at the block; any other
  // is a node of its own.
  void draw_core(const std::string& item, std::uint16_t core) {
    std::optional<std::string> block;
    std::size_t start = 0;
    if (facts_.module) {
      const ModuleFacts& m = *facts_.module;
      if (core >= m.block && core < facts_.length) {
        block = module_block_node();
        start = m.block;
      }
    } else if (lib_) {
      // The search stops at the first module whose block holds the offset, the end excluded. With
      // a block at 0x400, a core of 0x410 becomes an edge to that block labelled with the distance
      // 0x10.
      for (std::size_t k = 0; k < lib_->modules.size() && !block; ++k) {
        const PackedModule& p = lib_->modules[k];
        if (core >= p.block && core < p.end) {
          block = block_node(k);
          start = p.block;
        }
      }
    }
    if (block) {
      g.edge(item, *block, "style=dashed, label=\"core +" + hex(core - start) + "\"");
      return;
    }
    // A core offset outside the blocks gets a node without a cluster, shared by the items that
    // give the same offset.
    const std::string id = id_of('c', core);
    bool made = false;
    Node& n = g.node(id, &made);
    if (made) {
      n.shape = "plaintext";
      n.lines = {"core @" + hex(core)};
    }
    g.edge(item, id, "style=dashed");
  }

  void draw_duplicates() {
    if (!lib_) return;
    for (const DuplicateFacts& d : lib_->duplicates) {
      // Slots count from 1 and the menus vector from 0, hence the subtraction below. This must run
      // after draw_table, since a folded menu that has no node yet is skipped.
      const TableFacts& t = d.text ? lib_->text : lib_->graphic;
      const std::string folded = id_of('m', t.menus[d.d.slot - 1].at);
      const std::string kept = id_of('m', t.menus[d.d.kept_slot - 1].at);
      Node* n = g.find(folded);
      if (!n) continue;
      n->folded = true;
      n->lines.push_back("/C folds slot " + std::to_string(d.d.slot) + " into slot " +
                         std::to_string(d.d.kept_slot));
      // Two slots may name the same record, and an edge would then be a loop from the node to
      // itself. For the others constraint=false keeps the fold edge from influencing the ranks, so
      // the columns of the layout stay as the menu edges set them.
      if (folded != kept)
        g.edge(folded, kept,
               std::string("style=dashed, constraint=false, color=\"") + kFoldColour + "\", xlabel=\"/C\"");
    }
  }

  // A problem goes to the last menu, item or jump table of its path, else
  // to the table its slot lies in, else to a note of the file's own.
  void mark(const std::vector<Problem>& problems) {
    for (const Problem& p : problems) {
      std::string target;
      for (const PathStep& s : path_steps(p.where)) {
        if (!s.at) continue;
        const char kind = object_kind(s.step);
        // Each later object replaces the one before, so the deepest drawn object wins. For a path
        // through a menu to an item the item is marked; if the item has no node, the menu keeps
        // the mark.
        if (kind != 0 && g.find(id_of(kind, *s.at))) target = id_of(kind, *s.at);
        // The table is only a fallback while nothing better is known; a menu found in a later step
        // still replaces it. rfind with position 0 tests whether the step begins with the word.
        if (target.empty() && s.step.find("slot") != std::string::npos) {
          const std::string table = s.step.rfind("graphic", 0) == 0 ? "graphic_table"
                                    : s.step.rfind("text", 0) == 0  ? "text_table"
                                                                    : "table";
          if (g.find(table)) target = table;
        }
      }
      const std::string line = p.what;
      if (!target.empty()) {
        g.node(target).marks.push_back(line);
        continue;
      }
      bool made = false;
      Node& n = g.node("problems", &made);
      if (made) {
        n.shape = "note";
        n.left = true;
        n.lines = {"problems"};
        g.edge("file", "problems", "style=dotted, arrowhead=none");
      }
      // The note has no place in the structure to show where the problem lies, so the path is put
      // in front. On an object's own node the text alone is enough.
      n.marks.push_back((p.where.empty() ? "" : p.where + ": ") + p.what);
    }
  }

  void draw_objects() {
    if (facts_.module) {
      // The block is asked for explicitly so that it appears even when no item's core points into
      // it.
      const ModuleFacts& m = *facts_.module;
      table_node("table", "main-menu table", m.header.mmp, m.table);
      module_block_node();
      draw_table("table", m.table);
    } else if (lib_ && lib_->header) {
      if (lib_->header->tmmp != 0) {
        table_node("text_table", "text table", lib_->header->tmmp, lib_->text);
        draw_table("text_table", lib_->text);
      }
      if (lib_->header->gmmp != 0) {
        table_node("graphic_table", "graphic table", lib_->header->gmmp, lib_->graphic);
        draw_table("graphic_table", lib_->graphic);
      }
      // Adds the blocks that no tail or core edge has reached; those already drawn are left as
      // they are.
      for (std::size_t k = 0; k < lib_->modules.size(); ++k) block_node(k);
      draw_duplicates();
    }
  }

  // The summary: each menu a line of a box, with its items ("*" after an
  // item listed before), its items' damage and its fold.
  struct Row {
    // One line of a box. A heading has an empty `slot`, which keeps it out of box_of_.
    std::string text;
    std::string slot;  // "t3": the menu of text slot 3, whose objects' problems go to its box
    std::vector<std::string> marks;
  };

  // `slots` holds slot numbers from 1, each of which must exist in `t`. `text` selects the key's
  // letter and, in a library, the wording and the duplicates to compare; a module file passes true
  // merely to have one fixed letter.
  std::vector<Row> menu_rows(const TableFacts& t, const std::vector<std::uint32_t>& slots, bool text) {
    constexpr std::size_t kItemsPerLine = 8;
    std::vector<Row> rows;
    for (std::uint32_t s : slots) {
      const MenuFacts& m = t.menus[s - 1];
      const std::string key = (text ? "t" : "g") + std::to_string(s);
      std::string head = (lib_ ? (text ? "text slot " : "graphic slot ") : "slot ") + std::to_string(s) +
                         " " + (m.name ? quoted(*m.name) : "(name not read)");
      if (m.same_as) head += ", the record of slot " + std::to_string(*m.same_as);
      if (lib_) {
        for (const DuplicateFacts& d : lib_->duplicates)
          if (d.text == text && d.d.slot == s) head += " (/C folds it into slot " + std::to_string(d.d.kept_slot) + ")";
      }
      std::vector<std::string> marks;
      if (!m.damage.empty()) marks.push_back(head + ": " + m.damage);
      std::vector<std::string> items;
      for (const ItemFacts& f : m.items) {
        std::string one = f.name ? quoted(*f.name) : "(item)";
        // The set lasts for the whole drawing, so the asterisk depends on the order in which
        // summarise asks for the rows: the first listing is plain, the later ones are starred,
        // across modules and tables.
        if (!seen_items_.insert(f.at).second) one += "*";
        if (!f.damage.empty()) marks.push_back(one + ": " + f.damage);
        items.push_back(std::move(one));
      }
      Row r{head + (items.empty() ? "" : ":"), key, {}};
      for (std::size_t k = 0; k < items.size(); ++k) {
        // Ten items make two rows: the heading with eight items and a closing comma, then an
        // indented row with the other two. Both carry the same key.
        if (k > 0 && k % kItemsPerLine == 0) {
          r.text += ",";
          rows.push_back(std::move(r));
          r = Row{"    ", key, {}};
        }
        r.text += (k % kItemsPerLine == 0 ? " " : ", ") + items[k];
      }
      // The damage marks go with the menu's last row, so that each is shown once however many rows
      // the menu takes.
      r.marks = std::move(marks);
      rows.push_back(std::move(r));
      slot_of(m, key);
    }
    return rows;
  }

  void slot_of(const MenuFacts& m, const std::string& key) {
    // The first menu to list an object keeps it: try_emplace ignores later keys, so a problem in a
    // shared item goes to the box of the menu where the item was first listed.
    slot_of_.try_emplace(id_of('m', m.at), key);
    for (const ItemFacts& f : m.items) {
      slot_of_.try_emplace(id_of('i', f.at), key);
      if (f.jump && *f.jump != 0) slot_of_.try_emplace(id_of('j', *f.jump), key);
    }
  }

  // The boxes of one run of rows stand in columns of kBoxesPerColumn,
  // each column to the right of the one before (linked by edges not
  // drawn), so that thousands of menus make a block of text, not a tower.
  void boxes(const std::string& table, std::vector<Row> rows, int cluster, const std::string& block) {
    constexpr std::size_t kBoxesPerColumn = 8;
    std::vector<std::string> ids;
    // With 40 rows to a box, 95 rows give boxes of 40, 40 and 15. The number in the id runs on
    // across calls, which keeps ids unique through the whole graph.
    for (std::size_t first = 0; first < rows.size(); first += kDotRowsPerBox) {
      const std::string id = "s" + std::to_string(++boxes_);
      ids.push_back(id);
      Node& n = g.node(id);
      n.left = true;
      n.cluster = cluster;
      for (std::size_t k = first; k < rows.size() && k < first + kDotRowsPerBox; ++k) {
        n.lines.push_back(rows[k].text);
        for (const std::string& m : rows[k].marks) n.marks.push_back(m);
        // A menu whose rows continue in the next box stays tied to the box that holds its first
        // row.
        if (!rows[k].slot.empty()) box_of_.try_emplace(rows[k].slot, id);
      }
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // The graph is laid out left to right, so an edge puts its target in a column further right.
      // Boxes 0 to 7 hang from the table, and box 8 is placed after box 0 by an invisible edge.
      if (k < kBoxesPerColumn) {
        if (!table.empty()) g.edge(table, ids[k]);
      } else {
        g.edge(ids[k - kBoxesPerColumn], ids[k], "style=invis");
      }
      // Only the last box of each line of boxes is joined to the block: of ten boxes, these are
      // numbers 2 to 9 counted from 0.
      if (!block.empty() && k + kBoxesPerColumn >= ids.size()) g.edge(ids[k], block, "style=dotted");
    }
  }

  void summarise() {
    if (facts_.module) {
      const ModuleFacts& m = *facts_.module;
      table_node("table", "main-menu table", m.header.mmp, m.table);
      std::vector<std::uint32_t> slots;
      for (const MenuFacts& mf : m.table.menus) slots.push_back(mf.slot);
      boxes("table", menu_rows(m.table, slots, true), body_cluster_, module_block_node());
      return;
    }
    if (!lib_ || !lib_->header) return;
    // An id stays empty when the header gives that table no offset, and boxes() then draws no
    // edges from a table.
    std::string text_table, graphic_table;
    if (lib_->header->tmmp != 0) text_table = table_node("text_table", "text table", lib_->header->tmmp, lib_->text);
    if (lib_->header->gmmp != 0)
      graphic_table = table_node("graphic_table", "graphic table", lib_->header->gmmp, lib_->graphic);
    auto slots_of = [](const std::vector<SlotRef>& refs, bool text) {
      std::vector<std::uint32_t> s;
      for (const SlotRef& r : refs)
        if (r.text == text) s.push_back(r.slot);
      return s;
    };
    // Above the limit the rows of the modules are gathered into two long runs, one for each table,
    // and their boxes lie outside the clusters. The clusters made earlier then hold no node and
    // text() drops them.
    const bool clustered = lib_->modules.size() <= kDotClustersDrawn;
    std::vector<Row> run_text, run_graphic;
    for (std::size_t k = 0; k < lib_->modules.size(); ++k) {
      const PackedModule& p = lib_->modules[k];
      auto t = menu_rows(lib_->text, slots_of(p.menus, true), true);
      auto gr = menu_rows(lib_->graphic, slots_of(p.menus, false), false);
      if (clustered) {
        const std::string block = block_node(k);
        boxes(text_table, std::move(t), module_clusters_[k], block);
        boxes(graphic_table, std::move(gr), module_clusters_[k], block);
        continue;
      }
      const Row heading{"module " + std::to_string(k + 1) + ", loadable block @" + hex(p.block) + ", " +
                            hex(p.cdlen) + " bytes:",
                        "", {}};
      // A module gets its heading only in the run of a table where it has menus.
      if (!t.empty()) run_text.push_back(heading);
      run_text.insert(run_text.end(), t.begin(), t.end());
      if (!gr.empty()) run_graphic.push_back(heading);
      run_graphic.insert(run_graphic.end(), gr.begin(), gr.end());
    }
    // When the modules are clustered, the runs are still empty here and take just these rows, so
    // the same two calls at the end serve both cases.
    auto outside_t = menu_rows(lib_->text, slots_of(lib_->outside, true), true);
    auto outside_g = menu_rows(lib_->graphic, slots_of(lib_->outside, false), false);
    if (!outside_t.empty()) run_text.push_back(Row{"outside every module:", "", {}});
    run_text.insert(run_text.end(), outside_t.begin(), outside_t.end());
    if (!outside_g.empty()) run_graphic.push_back(Row{"outside every module:", "", {}});
    run_graphic.insert(run_graphic.end(), outside_g.begin(), outside_g.end());
    boxes(text_table, std::move(run_text), -1, "");
    boxes(graphic_table, std::move(run_graphic), -1, "");
  }

  // In a summary a problem is marked on the box whose line holds its
  // object.
  void mark_summary(const std::vector<Problem>& problems) {
    std::vector<Problem> rest;
    for (const Problem& p : problems) {
      std::string box;
      for (const PathStep& s : path_steps(p.where)) {
        if (!s.at) continue;
        const char kind = object_kind(s.step);
        // The lookup has two stages: object id to menu key, then menu key to box, for example a
        // menu's id to "t3" and "t3" to "s1". The last step that gets through both decides the
        // box.
        const auto slot = kind != 0 ? slot_of_.find(id_of(kind, *s.at)) : slot_of_.end();
        if (slot == slot_of_.end()) continue;
        const auto it = box_of_.find(slot->second);
        if (it != box_of_.end()) box = it->second;
      }
      if (box.empty()) {
        rest.push_back(p);
      } else {
        g.node(box).marks.push_back(p.where + ": " + p.what);
      }
    }
    // A summary has no nodes for single menus, items or jump tables, so mark() puts these on their
    // table or in the problems note.
    mark(rest);
  }

  void draw(const std::vector<Problem>& problems) {
    clusters();
    // Exactly kDotObjectsDrawn objects are still drawn one by one. Either way the marking comes
    // second, since it needs the nodes, and in a summary also the two maps, that drawing fills.
    if (objects() <= kDotObjectsDrawn) {
      draw_objects();
      mark(problems);
    } else {
      summarise();
      mark_summary(problems);
    }
  }

 private:
  const FileFacts& facts_;
  const ShowText& show_;
  const LibraryFacts* lib_ = nullptr;
  int body_cluster_ = -1;
  std::vector<int> module_clusters_;
  std::set<std::size_t> seen_items_;
  // slot_of_ leads from an object's id to the key of its menu, and box_of_ from that key to a box.
  // They are filled only by a summary, by menu_rows and boxes() respectively.
  std::map<std::string, std::string> slot_of_, box_of_;
  std::size_t boxes_ = 0;
};

}  // namespace

std::string dot_graph(const FileFacts& facts, const std::vector<Problem>& problems,
                      std::string_view name, const ShowText& show) {
  Drawing d(facts, show);
  // The file node comes first so that it heads the node order; table edges start from its id.
  d.file_node(name);
  d.draw(problems);
  std::string title;
  // The name is made printable here, while text() escapes it for DOT; the two steps are separate,
  // and the file node's name takes the same route.
  append_escaped(title, name);
  return d.g.text(title);
}

}  // namespace kzl
