#include "boardspec/boardspec.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/stdout_stream.h"
#include "base/stdout_to_stderr.h"
#include "board/BoardSpec.h"
#include "board/BoardSpecXml.h"
#include "boardspec/board_json.h"
#include "boardspec/memory_map_svg.h"

namespace qel::boardspec {

namespace {

using qel::board::BoardSpec;
using qel::board::CompileConfig;

// The commands that report on one compile flow, in the order of the help text.
const char* const FLOW_COMMANDS[] = {"project",          "revision",         "wirx_file",
                                     "generic_kernel",   "generate_cmd",     "synthesize_cmd",
                                     "automigrate_type", "automigrate_include", "automigrate_exclude"};

// The commands that write a whole document about the board.
struct DocumentCommand {
  const char* name;
  void (*write)(const BoardSpec& spec, std::ostream& out);
};

const DocumentCommand DOCUMENT_COMMANDS[] = {{"json", write_board_json}, {"memorymap", write_memory_map_svg}};

const DocumentCommand* l_find_document_command(const std::string& command) {
  for (const DocumentCommand& document : DOCUMENT_COMMANDS)
    if (command == document.name) return &document;
  return nullptr;
}

// The reader prints its parse line on C's standard output.
std::unique_ptr<BoardSpec> l_load(qel::board::BoardSpecXmlLoader& loader, const char* path, bool for_document) {
  std::optional<qel::base::StdoutToStderr> parse_line_aside;
  if (for_document) parse_line_aside.emplace();
  return std::unique_ptr<BoardSpec>(loader.load_file(path));
}

int l_error(std::ostream& out, const std::string& msg) {
  out << "error " << msg << "\n";
  return 1;
}

std::string l_join(const std::vector<std::string>& pieces) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += pieces[i];
  }
  return joined;
}

std::vector<std::string> l_split_at_colons(const std::string& text) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    std::string::size_type end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::map<std::string, std::string> l_answers(const BoardSpec& spec, const std::string& default_flow,
                                             const CompileConfig& flow) {
  std::map<std::string, std::string> answers;
  answers["name"] = spec.get_name();
  std::ostringstream version;
  version << spec.get_version();
  answers["version"] = version.str();
  answers["devicemodel"] = spec.get_device_config().get_device_model_file();
  answers["defaultname"] = default_flow;
  answers["numglobalmems"] = std::to_string(spec.get_num_global_mem_definitions());
  answers["numcompileflows"] = std::to_string(spec.num_compile_configs());
  answers["compileflownames"] = spec.get_string_of_board_compile_config_names();
  std::string mem_names;
  spec.get_string_of_board_global_interface_names(mem_names);
  answers["globalmemnames"] = mem_names;

  std::vector<std::string> channel_names;
  if (spec.has_channel_config()) {
    const qel::board::ChannelConfig& channels = spec.get_channel_config();
    for (unsigned i = 0; i < channels.get_num_intfs(); ++i) channel_names.push_back(channels.get_intf(i).get_chan_id());
  }
  answers["channelnames"] = l_join(channel_names);

  answers["project"] = flow.get_project();
  answers["revision"] = flow.get_revision();
  answers["wirx_file"] = flow.get_wirx_file();
  answers["generic_kernel"] = flow.get_generic_kernel() ? "1" : "0";
  answers["generate_cmd"] = flow.get_generate_cmd();
  answers["synthesize_cmd"] = flow.get_synthesize_cmd();
  answers["automigrate_type"] = flow.get_automigrate_type();
  answers["automigrate_include"] = flow.get_automigrate_includes();
  answers["automigrate_exclude"] = flow.get_automigrate_excludes();
  return answers;
}

std::string l_help(const std::map<std::string, std::string>& answers) {
  std::set<std::string> commands;
  for (const auto& answer : answers) commands.insert(answer.first);
  for (const DocumentCommand& document : DOCUMENT_COMMANDS) commands.insert(document.name);
  std::string help = "Unknown command. Use one of the following commands:\n";
  for (const std::string& command : commands) help += command + "\n";
  for (const char* command : FLOW_COMMANDS) help += std::string(command) + ":<compile-flow-name>\n";
  return help;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc != 3) return l_error(out, "Usage: vexl-boardspec <path-to-board_spec.xml> <command>");
  const char* path = argv[1];
  std::string command = argv[2];
  // A script reads a document command's output as one JSON or SVG document:
  // its failures leave standard output empty and say why on standard error.
  const std::vector<std::string> command_pieces = l_split_at_colons(command);
  const bool for_document = !command_pieces.empty() && l_find_document_command(command_pieces.front());
  std::ostream& messages = for_document ? err : out;

  qel::board::BoardSpecXmlLoader loader(false, false);
  std::unique_ptr<BoardSpec> spec = l_load(loader, path, for_document);
  if (!spec) {
    // The loader may have printed its parse line through C stdio already.
    for (auto error = loader.error_begin(); error != loader.error_end(); ++error) messages << *error;
    return l_error(messages, std::string("Failed to load board spec file: ") + path);
  }

  // A loaded board always has a compile flow; the first one registered is the default.
  const std::vector<std::string> flow_names = spec->get_compile_config_names();
  assert(!flow_names.empty());
  const std::string default_flow = flow_names.front();
  std::string flow_name = default_flow;
  if (command.find(':') != std::string::npos) {
    if (command_pieces.size() < 2)
      return l_error(messages, "Expected <command>:<compile-flow-name> in '" + command + "'.");
    command = command_pieces[0];
    flow_name = command_pieces[1];
    if (std::find(flow_names.begin(), flow_names.end(), flow_name) == flow_names.end())
      return l_error(messages, "Could not find the BSP " + flow_name + " in board_spec.xml!");
  }

  const std::map<std::string, std::string> answers =
      l_answers(*spec, default_flow, spec->get_compile_config(flow_name));
  // Callers take standard output as the value: an answer that could not be
  // written must not look like an empty one.
  if (const DocumentCommand* document = l_find_document_command(command)) {
    document->write(*spec, out);
    out << std::flush;
    return out ? 0 : 1;
  }
  const auto answer = answers.find(command);
  if (answer == answers.end()) return l_error(out, l_help(answers));
  out << answer->second << std::flush;
  return out ? 0 : 1;
}

int run(int argc, const char* const* argv, std::ostream& out) { return run(argc, argv, out, qel::base::stderr_stream()); }

}  // namespace qel::boardspec
