#!/usr/bin/perl
# The documentation against the project it describes. Each mode prints one line per fault
# and exits 1 when there is any.
#   check_docs.pl links SOURCE_DIR [BUILD_DIR]   links, named files, targets and identifiers
#   check_docs.pl commands SOURCE_DIR           commands in the pages' sh code blocks
#   check_docs.pl log-lines SOURCE_DIR          the player's page lists every module line
#   check_docs.pl closing-line SOURCE_DIR       the pages quote test.sh's closing line as its
#                                               script prints it
# BUILD_DIR: a build folder, whose test names (ctest -N) count as named in the sources:
# CMake makes many up from parts.
use strict;
use warnings;

my ($mode, $root, $test_list) = @ARGV;
die "usage: check_docs.pl links|commands|log-lines|closing-line SOURCE_DIR [BUILD_DIR]\n"
    unless $mode && $root && -d $root;
chdir $root or die "cannot enter $root\n";

my @faults;
sub fault { push @faults, join('', @_) }

sub slurp {
    my ($path) = @_;
    open(my $in, '<', $path) or die "cannot read $path\n";
    local $/;
    my $text = <$in>;
    close $in;
    return $text;
}

my @tracked = split /\0/, `git ls-files -z`;
die "git ls-files found nothing in $root\n" unless @tracked;
my %tracked_file = map { $_ => 1 } @tracked;
my %tracked_dir;
for my $file (@tracked) {
    my $dir = $file;
    $tracked_dir{$dir} = 1 while $dir =~ s{/[^/]*$}{};
}
sub in_tree { my ($path) = @_; $path =~ s{/$}{}; return $tracked_file{$path} || $tracked_dir{$path} }

my @pages = grep { -f $_ } ('README.md', 'CONTRIBUTING.md', 'CHANGELOG.md',
                           sort grep { m{^docs/[^/]+\.md$} } @tracked);

# A page as (line number, text, fence language or undef outside code blocks).
sub page_lines {
    my ($page) = @_;
    my @lines;
    my $fence;
    my $number = 0;
    for my $line (split /\n/, slurp($page)) {
        ++$number;
        if ($line =~ /^```\s*(\S*)/) {
            $fence = defined $fence ? undef : ($1 eq '' ? 'none' : $1);
            next;
        }
        push @lines, [$number, $line, $fence];
    }
    return @lines;
}

# The targets the build declares, and the file names they are given.
my (%targets, %outputs);
for my $file (grep { m{(^|/)CMakeLists\.txt$|\.cmake$} && !m{^third_party/} } @tracked) {
    my $text = slurp($file);
    $targets{$1} = $outputs{$1} = 1
        while $text =~ /\badd_(?:executable|library|custom_target)\(\s*([A-Za-z0-9_.+-]+)/g;
    $outputs{$1} = 1 while $text =~ /\bOUTPUT_NAME\s+([A-Za-z0-9_.+-]+)/g;
}

# GitHub's anchor for a heading.
sub slug {
    my ($heading) = @_;
    $heading = lc $heading;
    $heading =~ s/[^a-z0-9 _-]//g;
    $heading =~ s/ /-/g;
    return $heading;
}
my %anchors;
sub anchors_of {
    my ($page) = @_;
    return $anchors{$page} if $anchors{$page};
    my %found;
    my @lines = page_lines($page);
    for my $i (0 .. $#lines) {
        next if defined $lines[$i][2];
        my $text = $lines[$i][1];
        if ($text =~ /^#{1,6}\s+(.*?)\s*#*\s*$/) {
            $found{slug($1)} = 1;
        } elsif ($i < $#lines && !defined $lines[$i + 1][2] && $text =~ /\S/ &&
                 $lines[$i + 1][1] =~ /^(=+|-+)\s*$/) {
            $found{slug($text)} = 1;
        }
    }
    return $anchors{$page} = \%found;
}

sub check_targets {
    my ($where, $text) = @_;
    while ($text =~ /--target((?:\s+[A-Za-z0-9_.+-]+)+)/g) {
        for my $target (split ' ', $1) {
            fault("$where: no target '$target' in the build") unless $targets{$target};
        }
    }
}

if ($mode eq 'links') {
    my %page = map { $_ => 1 } @pages;
    my %words;
    for my $file (grep { -f $_ && !$page{$_} && !m{\.(png|pdb|exe|dll)$} } @tracked) {
        $words{$_} = 1 for slurp($file) =~ /\b([A-Za-z_][A-Za-z0-9_]*_[A-Za-z0-9_]*)\b/g;
    }
    my %made_up;
    if ($test_list) {
        my $list = `ctest -N --test-dir '$test_list'`;
        die "ctest -N found no tests in $test_list\n" unless $list =~ /Test\s+#/;
        $made_up{$1} = 1 while $list =~ /^\s*Test\s+#\d+:\s+(\S+)/mg;
    }
    for my $page (@pages) {
        (my $dir = $page) =~ s{[^/]*$}{};
        for my $entry (page_lines($page)) {
            my ($number, $text, $fence) = @$entry;
            my $where = "$page:$number";
            check_targets($where, $text);
            next if defined $fence;
            while ($text =~ /\]\(([^)\s]+)\)/g) {
                my $link = $1;
                next if $link =~ /^(https?|mailto):/;
                my ($path, $anchor) = split /#/, $link, 2;
                my $target = $path eq '' ? $page : $dir . $path;
                1 while $target =~ s{(^|/)[^/]+/\.\.(/|$)}{$1};
                if (!in_tree($target)) {
                    fault("$where: the link ($link) leads to no file of the repository");
                } elsif (defined $anchor && $target =~ /\.md$/ &&
                         !anchors_of($target)->{$anchor}) {
                    fault("$where: $target has no heading for #$anchor");
                }
            }
            my @codes;
            while ($text =~ /`([^`]+)`/g) {
                my $code = $1;
                # A command in a sentence names its script and files word by word.
                push @codes, $code =~ /\s/ ? grep { m{/} } split(' ', $code) : $code;
            }
            for my $code (@codes) {
                if ($code =~ m{^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*/?$} && $code =~ m{/} &&
                    $code !~ m{^build/} && $code !~ /^\.\.\./) {
                    (my $top = $code) =~ s{/.*}{};
                    # Files the build configures from a .in, and what the module writes
                    # at run time, are named by where they land.
                    fault("$where: `$code` is no file or folder of the repository")
                        if $tracked_dir{$top} && !in_tree($code) && !in_tree("$code.in") &&
                           $code !~ m{^config/MirrelGorvan\.cfg};
                } elsif ($code =~ /^[A-Za-z_][A-Za-z0-9]*_[A-Za-z0-9_]*$/) {
                    fault("$where: `$code` occurs nowhere in the sources")
                        unless $words{$code} || grep { index($_, $code) >= 0 } keys %made_up;
                }
            }
        }
    }
} elsif ($mode eq 'commands') {
    my $presets = slurp('CMakePresets.json');
    my %presets;
    for my $kind (qw(configurePresets buildPresets testPresets)) {
        my ($list) = $presets =~ /"$kind"\s*:\s*\[(.*?)\n  \]/s;
        $presets{$kind}{$1} = 1 while defined $list && $list =~ /"name"\s*:\s*"([^"]+)"/g;
    }
    # The system's programs the pages call, beside the project's own.
    my %system = map { $_ => 1 }
        qw(cd git mkdir tar sha256sum certutil clang-format llvm-readobj-19 llvm-pdbutil-19);
    for my $page (@pages) {
        my $pending = '';
        my $start;
        for my $entry (page_lines($page)) {
            my ($number, $text, $fence) = @$entry;
            next unless defined $fence && $fence =~ /^(sh|bash)$/;
            $start = $number if $pending eq '';
            if ($text =~ s/\\$//) {
                $pending .= "$text ";
                next;
            }
            my $line = $pending . $text;
            $pending = '';
            my $where = "$page:$start";
            $line =~ s/(^|\s)#.*$//;
            for my $command (split /\s*(?:&&|\|\||;|\|)\s*/, $line) {
                my @words = grep { length } split ' ', $command;
                shift @words while @words && $words[0] =~ /^[A-Z_]+=/;
                next unless @words;
                my $program = $words[0];
                if ($program eq 'bash') {
                    my $script = $words[1] // '';
                    $script =~ s{^.*?(?=(scripts|bench)/)}{};
                    fault("$where: bash $words[1]: no such script in the repository")
                        unless $tracked_file{$script};
                } elsif ($program eq 'cmake' || $program eq 'ctest') {
                    my $args = join ' ', @words[1 .. $#words];
                    my $kind = $program eq 'ctest' ? 'testPresets'
                             : $args =~ /--build/ ? 'buildPresets' : 'configurePresets';
                    if ($args =~ /--preset\s+(\S+)/) {
                        fault("$where: $program: no $kind entry '$1' in CMakePresets.json")
                            unless $presets{$kind}{$1};
                    } elsif ($args !~ /^-E\b/) {
                        fault("$where: $program without a preset: $command");
                    }
                    check_targets($where, $args);
                } elsif ($program =~ m{^(?:build/[^ ]*/)?([A-Za-z0-9_.+-]+?)(?:\.exe)?$} &&
                         ($outputs{$1} || $system{$program} ||
                          ($program =~ m{^build/} && -f "cmake/$1.in") ||
                          ($program =~ m{^build/} && grep { m{/\Q$1\E\.in$} } @tracked))) {
                    # A program the build makes, a file it configures, or the system's.
                } else {
                    fault("$where: '$program' is no script, preset, target or program of the project");
                }
            }
        }
    }
} elsif ($mode eq 'log-lines') {
    # What each logLine call of the module writes, up to its first part that is not a
    # literal; a choice between two literals gives both.
    my $name = slurp('log/log_line.h') =~ /kModName\s*=\s*"([^"]+)"/ ? $1 : die "no kModName\n";
    my @written;
    for my $file (grep { m{^(mod|size|engine|log)/.*\.cpp$} } @tracked) {
        my $text = slurp($file);
        while ($text =~ /\blogLine\((.*?)\);/sg) {
            my $call = $1;
            my @texts = ('');
            for my $part (split /\s\+\s/, $call) {
                $part =~ s/^\s*(?:std::string\()?\s*//;
                if ($part =~ /^\(?\s*\w+\s*\?\s*((?:"[^"]*"\s*)+):\s*((?:"[^"]*"\s*)+)\)?\s*$/) {
                    my ($yes, $no) = ($1, $2);
                    my $join = sub { my $s = shift; my $r = ''; $r .= $1 while $s =~ /"([^"]*)"/g; $r };
                    @texts = map { ($_ . $join->($yes), $_ . $join->($no)) } @texts;
                } elsif ($part =~ /^((?:"[^"]*"\s*)+)\)?\s*$/ || $part =~ /^((?:"[^"]*"\s*)+)\)/) {
                    my $literal = $1;
                    my $joined = '';
                    $joined .= $1 while $literal =~ /"([^"]*)"/g;
                    $_ .= $joined for @texts;
                    last if $part !~ /^((?:"[^"]*"\s*)+)\)?\s*$/;
                } elsif ($part =~ /^kModName\)?\s*$/) {
                    $_ .= $name for @texts;
                } else {
                    last;
                }
            }
            push @written, map { [$file, $_] } @texts;
        }
    }
    fault("no logLine call found in mod/, size/, engine/ or log/") unless @written;
    # The page's list: the indented lines of its section, four spaces in, up to the next
    # heading.
    my @listed;
    my $in = 0;
    my @lines = split /\r?\n/, slurp('docs/player.md');
    for my $i (0 .. $#lines) {
        my $line = $lines[$i];
        if ($line eq 'What the mod writes in the log') { $in = 1; next }
        last if $in && $i < $#lines && $lines[$i + 1] =~ /^-+$/ && $line =~ /\S/;
        push @listed, $1 if $in && $line =~ /^    (\S.*)$/;
    }
    fault("docs/player.md: no lines under 'What the mod writes in the log'") unless @listed;
    for my $w (@written) {
        my ($file, $text) = @$w;
        fault("$file writes '$text...', which docs/player.md does not list")
            unless grep { index($_, $text) == 0 } @listed;
    }
    for my $line (@listed) {
        fault("docs/player.md lists '$line', which no logLine call of the module writes")
            unless grep { index($line, $_->[1]) == 0 } @written;
    }
} elsif ($mode eq 'closing-line') {
    # The words of the awk print that makes the line (in test.sh, or the script it calls for
    # it), each count an N.
    my ($script) = grep { slurp($_) =~ /END\s*\{\s*print\b.*" passed, "/ }
        grep { m{^scripts/[^/]+\.sh$} } @tracked;
    die "no script of scripts/ prints the closing line\n" unless $script;
    my ($print) = slurp($script) =~ /END\s*\{\s*print\s+(.*?)\s*\}/;
    my $line = join '', map { "N$_" } $print =~ /"([^"]*)"/g;
    fault("$script: no words in its closing print") unless $line =~ /\S/;
    for my $page ('README.md', 'docs/testing.md') {
        (my $text = slurp($page)) =~ s/\s+/ /g;
        fault("$page does not quote test.sh's closing line `$line`")
            unless index($text, "`$line`") >= 0;
    }
} else {
    die "unknown mode '$mode'\n";
}

print "$_\n" for @faults;
print "ok: $mode\n" unless @faults;
exit(@faults ? 1 : 0);
