#include "boardspec/boardspec.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/standard_sinks.h"
#include "board/BoardSpec.h"
#include "board/BoardSpecXml.h"
#include "boardspec/board_json.h"
#include "boardspec/memory_map_svg.h"

namespace qel::boardspec {

namespace {

using qel::board::BoardSpec;
using qel::board::CompileConfig;

using qel::base::TextSink;

// What an answer is computed from: the board and the selected compile flow.
struct Query {
  const BoardSpec& spec;
  const std::string& default_flow;
  const CompileConfig& flow;
};

enum class CommandKind { BOARD, FLOW, DOCUMENT };

struct Command {
  const char* name;
  CommandKind kind;
  std::string (*answer)(const Query& query);                   // BOARD and FLOW
  void (*write_document)(const BoardSpec& spec, std::ostream& out);  // DOCUMENT
};

// As a BoardSpec::Version prints on a stream.
std::string l_version_text(const BoardSpec::Version& version) {
  if (version == 0.0f) return "<unknown>(" + version.str() + ")";
  return version.str();
}

std::string l_channel_names(const BoardSpec& spec) {
  std::string joined;
  if (!spec.has_channel_config()) return joined;
  const qel::board::ChannelConfig& channels = spec.get_channel_config();
  for (unsigned i = 0; i < channels.get_num_intfs(); ++i) {
    if (i > 0) joined += ", ";
    joined += channels.get_intf(i).get_chan_id();
  }
  return joined;
}

std::string l_global_memory_names(const BoardSpec& spec) {
  std::string names;
  spec.get_string_of_board_global_interface_names(names);
  return names;
}

Command l_board(const char* name, std::string (*answer)(const Query&)) {
  return {name, CommandKind::BOARD, answer, nullptr};
}
Command l_flow(const char* name, std::string (*answer)(const Query&)) {
  return {name, CommandKind::FLOW, answer, nullptr};
}
Command l_document(const char* name, void (*write)(const BoardSpec&, std::ostream&)) {
  return {name, CommandKind::DOCUMENT, nullptr, write};
}

// Every command the tool knows. The flow commands come in the order that the
// help text lists them with a flow name; the help sorts the plain names itself.
const Command COMMANDS[] = {
    l_board("name", [](const Query& q) { return q.spec.get_name(); }),
    l_board("version", [](const Query& q) { return l_version_text(q.spec.get_version()); }),
    l_board("devicemodel", [](const Query& q) { return q.spec.get_device_config().get_device_model_file(); }),
    l_board("defaultname", [](const Query& q) { return q.default_flow; }),
    l_board("numglobalmems", [](const Query& q) { return std::to_string(q.spec.get_num_global_mem_definitions()); }),
    l_board("numcompileflows", [](const Query& q) { return std::to_string(q.spec.num_compile_configs()); }),
    l_board("compileflownames", [](const Query& q) { return q.spec.get_string_of_board_compile_config_names(); }),
    l_board("globalmemnames", [](const Query& q) { return l_global_memory_names(q.spec); }),
    l_board("channelnames", [](const Query& q) { return l_channel_names(q.spec); }),
    l_flow("project", [](const Query& q) { return q.flow.get_project(); }),
    l_flow("revision", [](const Query& q) { return q.flow.get_revision(); }),
    l_flow("wirx_file", [](const Query& q) { return q.flow.get_wirx_file(); }),
    l_flow("generic_kernel", [](const Query& q) { return std::string(q.flow.get_generic_kernel() ? "1" : "0"); }),
    l_flow("generate_cmd", [](const Query& q) { return q.flow.get_generate_cmd(); }),
    l_flow("synthesize_cmd", [](const Query& q) { return q.flow.get_synthesize_cmd(); }),
    l_flow("automigrate_type", [](const Query& q) { return q.flow.get_automigrate_type(); }),
    l_flow("automigrate_include", [](const Query& q) { return q.flow.get_automigrate_includes(); }),
    l_flow("automigrate_exclude", [](const Query& q) { return q.flow.get_automigrate_excludes(); }),
    l_document("json", write_board_json),
    l_document("memorymap", write_memory_map_svg),
};

// The C library's comparison and search, which the reader binds anyway, in
// place of std::string's: one imported function fewer bound on each run.
const Command* l_find_command(const std::string& name) {
  for (const Command& command : COMMANDS)
    if (std::strcmp(name.c_str(), command.name) == 0) return &command;
  return nullptr;
}

bool l_is_document(const Command* command) { return command && command->kind == CommandKind::DOCUMENT; }

int l_error(TextSink& out, const std::string& msg) {
  out.write("error ");
  out.write(msg);
  out.write("\n");
  out.flush();
  return 1;
}

// The text comes from the command line: it holds no NUL.
std::vector<std::string> l_split_at_colons(const char* text) {
  std::vector<std::string> pieces;
  for (const char* start = text;; ++start) {
    const char* colon = std::strchr(start, ':');
    const char* end = colon ? colon : start + std::strlen(start);
    if (end > start) pieces.emplace_back(start, end);
    if (!colon) return pieces;
    start = colon;
  }
}

int l_run(int argc, const char* const* argv, TextSink& out, TextSink& err) {
  if (argc != 3) return l_error(out, "Usage: vexl-boardspec <path-to-board_spec.xml> <command>");
  const char* path = argv[1];
  std::string command_name = argv[2];
  // A script reads a document command's output as one JSON or SVG document:
  // its failures leave standard output empty and say why on standard error.
  const std::vector<std::string> command_pieces = l_split_at_colons(argv[2]);
  const bool for_document = !command_pieces.empty() && l_is_document(l_find_command(command_pieces.front()));
  TextSink& messages = for_document ? err : out;

  qel::board::BoardSpecXmlLoader loader(false, false, {messages, err});
  std::unique_ptr<BoardSpec> spec(loader.load_file(path));
  if (!spec) {
    for (auto error = loader.error_begin(); error != loader.error_end(); ++error) messages.write(*error);
    return l_error(messages, std::string("Failed to load board spec file: ") + path);
  }

  // A loaded board always has a compile flow; the first one registered is the default.
  const std::vector<std::string> flow_names = spec->get_compile_config_names();
  assert(!flow_names.empty());
  const std::string& default_flow = flow_names.front();
  const std::string* flow_name = &default_flow;
  if (std::strchr(argv[2], ':')) {
    if (command_pieces.size() < 2)
      return l_error(messages, "Expected <command>:<compile-flow-name> in '" + command_name + "'.");
    command_name = command_pieces[0];
    flow_name = &command_pieces[1];
    if (std::find(flow_names.begin(), flow_names.end(), *flow_name) == flow_names.end())
      return l_error(messages, "Could not find the BSP " + *flow_name + " in board_spec.xml!");
  }

  const Command* command = l_find_command(command_name);
  if (!command) return l_error(out, "Unknown command. Use one of the following commands:\n" + command_list(""));
  // Callers take standard output as the value: an answer that could not be
  // written must not look like an empty one.
  if (command->kind == CommandKind::DOCUMENT) {
    command->write_document(*spec, out.stream());
  } else {
    const Query query{*spec, default_flow, spec->get_compile_config(*flow_name)};
    out.write(command->answer(query));
  }
  return out.flush() ? 0 : 1;
}

}  // namespace

std::string command_list(const char* indent) {
  std::vector<const char*> names;
  for (const Command& command : COMMANDS) names.push_back(command.name);
  std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  std::string list;
  for (const char* name : names) list.append(indent).append(name).append("\n");
  for (const Command& command : COMMANDS)
    if (command.kind == CommandKind::FLOW) list.append(indent).append(command.name).append(":<compile-flow-name>\n");
  return list;
}

int run(int argc, const char* const* argv, const qel::base::Sinks& sinks) {
  return l_run(argc, argv, sinks.out, sinks.err);
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  qel::base::StreamSink answer(out);
  qel::base::StreamSink messages(err);
  return l_run(argc, argv, answer, messages);
}

int run(int argc, const char* const* argv, std::ostream& out) {
  qel::base::StreamSink answer(out);
  return l_run(argc, argv, answer, qel::base::standard_sinks().err);
}

int run(int argc, const char* const* argv) { return run(argc, argv, qel::base::standard_sinks()); }

}  // namespace qel::boardspec
