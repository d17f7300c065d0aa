#!/usr/bin/perl
# Times Percona's pt-fingerprint (Debian percona-toolkit) inside Perl over
# the statement files that bench_core_digest --dump-corpora writes, so the
# figures compare with the digester's bytes/s and statements/s. Time is the
# process's CPU time, as the digester's benchmark measures it, so that load
# from other programs on the machine counts against neither side.
#   pt_fingerprint_bench.pl DIR [seconds]
use strict;
use warnings;
use Time::HiRes qw(clock_gettime CLOCK_PROCESS_CPUTIME_ID);

my ($dir, $seconds) = @ARGV;
$seconds ||= 1;
my $tool = $ENV{PT_FINGERPRINT} || '/usr/bin/pt-fingerprint';
require $tool;    # its main only runs when it is the program itself
my $qr = QueryRewriter->new(QueryParser => QueryParser->new());

sub cpu { clock_gettime(CLOCK_PROCESS_CPUTIME_ID) }

opendir(my $dh, $dir) or die "cannot open $dir: $!";
for my $file (sort grep { /\.stmts$/ } readdir $dh) {
  open(my $fh, '<:raw', "$dir/$file") or die "$file: $!";
  local $/;
  my @stmts = split /\0/, <$fh>;
  close $fh;
  next unless @stmts;
  my $bytes = 0;
  $bytes += length($_) for @stmts;
  (my $name = $file) =~ s/\.stmts$//;
  # Some stress inputs take pt-fingerprint's expressions very long: give
  # each corpus at most a minute.
  my ($rounds, $start, $elapsed) = (0, cpu(), 0);
  my $ok = eval {
    local $SIG{ALRM} = sub { die "timeout\n" };
    alarm 60;
    while (1) {
      $qr->fingerprint($_) for @stmts;
      $rounds++;
      $elapsed = cpu() - $start;
      last if $elapsed >= $seconds;
    }
    alarm 0;
    1;
  };
  if (!$ok) {
    printf "pt-fingerprint/%-40s gave up after 60 s (%d rounds)\n", $name, $rounds;
    next;
  }
  printf "pt-fingerprint/%-40s %12.3f MB/s %14.0f stmts/s\n", $name,
    $bytes * $rounds / $elapsed / 1e6, @stmts * $rounds / $elapsed;
}
