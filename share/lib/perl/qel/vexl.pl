# The script the `vexl` front end runs under the command name vexl:
#   vexl [--perl <path>] [--standalone] <command> [<arguments>...]
# runs the SDK tool behind <command> with the arguments; the tool's exit status
# becomes vexl's. "help", "--help" and "-h" list the commands, "--version"
# prints the version of the tools, which the build writes in below. The front end has set NORVANESDKROOT and put the SDK's
# program directory, <root>/<arch>/bin, on PATH.
use strict;
use warnings;

my $version = '@PROJECT_VERSION@';

my @commands = (
  ['library',   'vexl-library',   '',      'Manage OpenCL libraries (vexl-library)'],
  ['boardspec', 'vexl-boardspec', '',      'Query a board specification (vexl-boardspec)'],
  ['program',   'fpga-program',   'host/', 'Program the FPGA with a kernel image (fpga-program)'],
);

sub show_help {
  print "Usage: vexl [--perl <path>] [--standalone] <command> [<arguments>...]\n\nCommands:\n";
  printf "  %-10s %s\n", $_->[0], $_->[3] for @commands;
  printf "  %-10s %s\n", 'help', 'Show this list';
}

# The front end passes --standalone on; it means nothing here.
shift @ARGV while @ARGV && $ARGV[0] eq '--standalone';

my $name = shift @ARGV;
if (!defined $name || grep { $name eq $_ } qw(help --help -h)) {
  show_help();
  exit 0;
}
if ($name eq '--version') {
  print "vexl $version\n";
  exit 0;
}
my ($command) = grep { $_->[0] eq $name } @commands;
if (!$command) {
  print "vexl: Unknown command '$name'. Run 'vexl help' for the list of commands.\n";
  exit 1;
}

my $root = $ENV{NORVANESDKROOT};
if (!defined $root || $root eq '') {
  print "vexl: NORVANESDKROOT is not set; run this script through vexl.\n";
  exit 1;
}
# The architecture is the one of the program directory the front end found.
my ($arch) = grep { $_ ne 'host' } map { m{^\Q$root\E/([^/]+)/bin$} ? $1 : () } split /:/, ($ENV{PATH} // '');
if (!defined $arch) {
  print "vexl: The SDK's program directory was not found under $root.\n";
  exit 1;
}

my $tool = "$root/$command->[2]$arch/bin/$command->[1]";
my @launch = ($tool, @ARGV);
# Lets an install for another processor run through an emulator such as qemu-arm.
unshift @launch, $ENV{VEXL_TOOL_EMULATOR} if defined $ENV{VEXL_TOOL_EMULATOR} && $ENV{VEXL_TOOL_EMULATOR} ne '';
{
  no warnings 'exec';  # the failure is reported below, on standard output
  exec { $launch[0] } @launch;
}
print "vexl: Could not run $launch[0]: $!\n";
exit 2;
