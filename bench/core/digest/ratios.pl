#!/usr/bin/perl
# Prints the digester's speed against its peers from one run: the
# benchmark's JSON output (median of repetitions where there are several)
# and the lines of pt_fingerprint_bench.pl. The digester runs without a
# length limit; against pt-fingerprint every dialect flag set counts, and
# the lowest ratio is the one shown last on each line.
#   ratios.pl BENCH.json PT.txt
use strict;
use warnings;
use JSON::PP;

my ($json, $pt) = @ARGV;
my %rate;    # benchmark name -> bytes per second
my %best;    # benchmark name -> the best bytes per second of its repetitions
my %runs;    # benchmark name -> number of repetitions
{
  open(my $fh, '<', $json) or die "$json: $!";
  local $/;
  my $text = <$fh>;
  # The benchmark writes NaN and inf for undefined figures (the spread of a
  # single repetition, for example); JSON has no such numbers.
  $text =~ s/(?<=[:\[,\s])-?(?:nan|inf(?:inity)?)(?=[,\s\]}])/null/gi;
  my $doc = decode_json($text);
  my %median;
  for my $b (@{ $doc->{benchmarks} }) {
    next unless defined $b->{bytes_per_second};
    my $name = $b->{run_name} // $b->{name};
    $name =~ s{/repeats:\d+$}{};
    if (($b->{run_type} // '') eq 'aggregate') {
      $median{$name} = $b->{bytes_per_second} if $b->{aggregate_name} eq 'median';
    } else {
      $rate{$name} //= $b->{bytes_per_second};
      $best{$name} = $b->{bytes_per_second}
        if !defined $best{$name} || $b->{bytes_per_second} > $best{$name};
      $runs{$name}++;
    }
  }
  %rate = (%rate, %median);
}
my %pt;      # corpus -> bytes per second
if (defined $pt && open(my $fh, '<', $pt)) {
  while (<$fh>) {
    $pt{$1} = $2 * 1e6 if m{^pt-fingerprint/(\S+)\s+([\d.]+) MB/s};
  }
}

my @corpora;
my %seen;
for my $name (sort keys %rate) {
  next unless $name =~ m{^digest/([^/]+)/};
  push @corpora, $1 unless $seen{$1}++;
}
my @dialects = ('0x800', '0x1', '0x2', '0x4');
sub mb { sprintf '%.1f', $_[0] / 1e6 }

print "\nPeer ratios (MB/s; the digester without a length limit)\n";
for my $c (@corpora) {
  my $pg = $rate{"pg_query_normalize/$c"};
  if ($pg) {
    for my $f ('0x2', '0x800') {
      my $d = $rate{"digest/$c/$f/unlimited"} or next;
      printf "%-26s digester %-5s %9s  pg_query_normalize %8s  ratio %6.2fx\n", $c, $f, mb($d),
        mb($pg), $d / $pg;
    }
    # The relay's comments-only extraction (ExtractComments).
    if (my $d = $rate{"comments/$c"}) {
      printf "%-26s comments       %9s  pg_query_normalize %8s  ratio %6.2fx\n", $c, mb($d),
        mb($pg), $d / $pg;
    }
  }
  my $p = $pt{$c} or next;
  my ($low, $lowFlags);
  my @parts;
  for my $f (@dialects) {
    my $d = $rate{"digest/$c/$f/unlimited"} or next;
    push @parts, sprintf('%s %.1fx', $f, $d / $p);
    ($low, $lowFlags) = ($d / $p, $f) if !defined $low || $d / $p < $low;
  }
  next unless @parts;
  printf "%-26s pt-fingerprint %9s  ratio %s  lowest %.2fx\n", $c, mb($p), join(', ', @parts),
    $low;
}

# The best of the repetitions: load from elsewhere on the machine only ever
# slows a run down, so the best one comes closest to the work itself.
print "\nBytes per second across sizes (flag 0x1, without a length limit; best of the",
  " repetitions)\n";
my %family;
for my $c (@corpora) {
  next unless $c =~ /^(.*)-(\d+)(k|mb)$/;
  my $bytes = $2 * ($3 eq 'mb' ? 1 << 20 : 1 << 10);
  my $name = "digest/$c/0x1/unlimited";
  my $d = $best{$name} // $rate{$name} or next;
  push @{ $family{$1} }, [$bytes, sprintf('%s (%d)', $c, $runs{$name} // 1), $d];
}
for my $f (sort keys %family) {
  my @runs = sort { $a->[0] <=> $b->[0] } @{ $family{$f} };
  next if @runs < 2;
  my ($min, $max) = (1e300, 0);
  for (@runs) {
    $min = $_->[2] if $_->[2] < $min;
    $max = $_->[2] if $_->[2] > $max;
  }
  printf "%-22s %s  spread %.0f%%\n", $f,
    join(' -> ', map { "$_->[1] " . mb($_->[2]) } @runs), 100 * ($max - $min) / $max;
}
