// ro-zavur-azereza: the Cassandra metrics agent. The entry routine creates
// the queues and the shared ticker, runs start-up, starts the long-running
// tasks in their order, connects to Jolokia and starts the poller; from then
// on everything happens in the tasks, and the process ends through a fatal
// exit, the signal task or the namespace watchdog.
//
// The long-running tasks, in the order the entry routine starts them:
//   resolver, resolverFlush   the host-name cache
//   polytick                  the one-second ticker the periodic tasks share
//   signals                   start-up: the signal handler
//   prof.Profile              start-up, when profiling is asked for
//   pidWatchdog               start-up, once the database's namespace is joined
//   SendLoop                  check-in reports
//   GetMissedMultiticks       dropped ticks
//   GetApiTraffic             API traffic counters
//   SendToAggregator          samples to the aggregator
//   sendEvents                the event reporter
//   connectToSniffer          the query-sample socket service
//   sendQuerySamplesToAPI     the query-sample uploader
//   getStatus                 the metric poller, once the database answers
// The helpers these start while they work (check-in watches, link handlers,
// durable event retries, the shutdown's closer) come and go with them.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "agents/checkin/checkin.h"
#include "agents/common/fatal.h"
#include "agents/common/polytick/ticker.h"
#include "agents/common/resolver_cache.h"
#include "agents/common/uptime.h"
#include "agents/eventreporter/eventreporter.h"
#include "agents/metricagent/config_init.h"
#include "agents/metricagent/connect.h"
#include "agents/metricagent/cts_closer.h"
#include "agents/metricagent/divoz_connect.h"
#include "agents/metricagent/footprint.h"
#include "agents/metricagent/poller.h"
#include "agents/metricagent/queues.h"
#include "agents/metricagent/settings.h"
#include "agents/metricagent/shutdown.h"
#include "agents/metricagent/sniffer.h"
#include "agents/metricagent/tasks.h"
#include "agents/metricagent/text_policy.h"
#include "agents/metricagent/uploader.h"
#include "agents/proto/divoz/init.h"
#include "agents/proto/mongo/digestlevel/digestlevel.h"
#include "agents/proto/mysql/digestlevel/digestlevel.h"
#include "agents/proto/pcap/init.h"
#include "agents/proto/pgsql/digestlevel/digestlevel.h"
#include "agents/proto/redis/digestlevel/digestlevel.h"
#include "agents/proto/tcp/sniffer/sniffer.h"
#include "agents/queryagent/queryagent.h"
#include "agents/sys/ps/netns.h"
#include "agents/sys/selftelemetry.h"
#include "agents/version/version.h"
#include "config/config.h"
#include "core/chan/latch.h"
#include "core/digest/redis/redis.h"
#include "core/fault/fault.h"

namespace {

namespace ma = rza::agents::metricagent;
namespace polytick = rza::agents::common::polytick;
namespace checkin = rza::agents::checkin;
namespace sys = rza::agents::sys;
using namespace std::chrono_literals;

constexpr char kProgram[] = "ro-zavur-azereza";
// The usage header reads "<program> is <synopsis>".
constexpr char kSynopsis[] =
    "the Cassandra metrics agent: it polls Cassandra through Jolokia once a second, sends the "
    "metrics to qm-aggregator and relays query samples to the Quillmar API";
constexpr char kConfigFiles[] = "/etc/quillmar/ro-zavur-azereza.conf,/etc/quillmar/global.conf";
constexpr char kEnvPrefix[] = "QM";

// What the entry routine creates and the tasks share; alive for the whole run.
struct Wiring {
  ma::SampleQueue samples{ma::kSampleQueueCapacity};
  ma::QuerySampleQueue query_samples{ma::kQuerySampleQueueCapacity};
  ma::EventQueue events{ma::kEventQueueCapacity};
  std::shared_ptr<polytick::Ticker> one_sec;
  // Holds one token while no aggregator sender runs.
  ma::ExitQueue send_to_aggr_exited{1};
  std::stop_source cancel_connect_to_db;
  rza::core::chan::Latch exited_connect_to_db;
  std::shared_ptr<ma::CtsCloser> cts_closer;
};

void configInit() {
  ma::Config.Name = kProgram;
  ma::Config.Synopsis = kSynopsis;
  ma::Config.Version = rza::config::Version{std::string(rza::agents::version::kVersion)};
  ma::Config.ConfigFile = kConfigFiles;
  ma::Config.EnvPrefix = kEnvPrefix;
  ma::Config.Init();
  ma::ConfigInit(rza::agents::version::BuildBanner());
  // The bindings' namespace is joined; nothing later reads the option.
  ma::Binding.clear();
  if (ma::SampleOnlyComments) ma::DisableSamplingText = true;
}

// The reporters: check-in, dropped ticks, API traffic.
void StartReporters(Wiring& w) {
  const uint64_t host = ma::HostID;
  const std::string name = ma::Config.Name;
  ma::GoRobust("SendLoop", [&w, host] {
    ma::Subscribed(*w.one_sec, "SendLoop",
                   [host](polytick::TickQueue& ticks) { checkin::SendLoop(host, ticks); });
  });
  ma::GoRobust("GetMissedMultiticks", [&w, host, name] {
    ma::CheckedIn("sys.GetMissedMultiticks", [&](checkin::State&) {
      ma::DrySubscribed(*w.one_sec, "GetMissedMultiticks",
                        [&] { sys::GetMissedMultiticks(w.samples, host, name, {w.one_sec}); });
    });
  });
  ma::GoRobust("GetApiTraffic", [&w, host, name] {
    ma::CheckedIn("GetApiTraffic", [&](checkin::State& state) {
      ma::Subscribed(*w.one_sec, "GetApiTraffic", [&](polytick::TickQueue& ticks) {
        sys::GetApiTraffic(w.samples, host, name, ticks, state);
      });
    });
  });
}

// The event reporter.
void StartEventReporter(Wiring& w) {
  ma::GoRobust("sendEvents", [&w] {
    rza::agents::eventreporter::AddThrottledType(std::string(ma::kDatabaseConnectionError));
    ma::CheckedIn("sendEvents", [&](checkin::State&) {
      ma::Subscribed(*w.one_sec, "sendEvents", [&](polytick::TickQueue& ticks) {
        rza::agents::eventreporter::ReportEvents(ma::ApiClient->Events, w.events, ticks,
                                                 ma::EventResendPeriod, nullptr);
      });
    });
  });
}

// The query-sample socket service and the uploader. The
// service's stop pair goes into the stop handle so that shutdown can end it.
void StartQuerySampleRelay(Wiring& w) {
  auto cts =
      ma::ConnectToSniffer(ma::SnifferSocketPath(ma::RunDir, ma::Config.Name, ma::HostID),
                           [](std::function<void()> body) {
                             ma::GoRobust(std::string(ma::kConnectToSnifferTask), std::move(body));
                           },
                           {ma::SnifferHandler(w.query_samples)});
  w.cts_closer->Store({cts.exitRequest, cts.exitCompleted});

  ma::GoRobust(std::string(ma::kSendQuerySamplesTask), [&w] {
    ma::CheckedIn(ma::kSendQuerySamplesTask, [&](checkin::State&) {
      ma::Subscribed(
          *w.one_sec, std::string(ma::kSendQuerySamplesTask), [&](polytick::TickQueue& ticks) {
            ma::TextPolicy policy;
            policy.DisableSamplingText = ma::DisableSamplingText;
            policy.SampleOnlyComments = ma::SampleOnlyComments;
            policy.CommentPattern = ma::CommentPattern.get();
            policy.SampleTextWhitelist = &ma::SampleTextWhitelist;
            ma::SendQuerySamplesToAPI(w.query_samples, ticks, ma::ApiClient->Queries, policy);
          });
    });
  });
}

// The metric poller on the working connection.
void StartPoller(Wiring& w, std::shared_ptr<ma::DivozDB> db) {
  const uint64_t host = ma::HostID;
  ma::GoRobust("getStatus", [&w, db, host] {
    ma::CheckedIn("getStatus", [&](checkin::State& state) {
      ma::Subscribed(*w.one_sec, "getStatus", [&](polytick::TickQueue& ticks) {
        ma::GetStatus(w.samples, ticks, db, state, host);
      });
    });
  });
}

// The tables and settings of the protocol decoders the program carries.
// Nothing in the agent drives them; they are built here, before any task
// starts, rather than by static initialisers.
void InitDecoders() {
  namespace proto = rza::agents::proto;
  proto::divoz::Init();
  proto::mongo::digestlevel::Init();
  proto::mysql::digestlevel::Init();
  proto::pgsql::digestlevel::Init();
  proto::redis::digestlevel::Init();
  proto::tcp::sniffer::Init();
  rza::agents::queryagent::Init();
  proto::pcap::Init();
  rza::core::digest::redis::Init();
}

[[noreturn]] void Entry() {
  rza::agents::sys::ps::Init();
  rza::agents::common::StartResolverCache();
  InitDecoders();

  auto* w = new Wiring();  // never freed: the tasks use it until the process ends
  w->one_sec = polytick::New(1s, 1s);
  w->send_to_aggr_exited.Put(1);
  w->cts_closer = ma::NewCtsCloser();
  ma::SignalHandler = ma::NewShutdownProcedure(
      ma::ShutdownHandles{w->cts_closer, w->one_sec, w->cancel_connect_to_db, &w->samples,
                          &w->send_to_aggr_exited, &w->query_samples, &w->exited_connect_to_db});

  configInit();

  StartReporters(*w);
  // The sender runs only with the token taken; the shutdown takes it back.
  w->send_to_aggr_exited.Take();
  ma::SendToAggregator(w->samples, w->send_to_aggr_exited);
  StartEventReporter(*w);

  StartQuerySampleRelay(*w);

  auto db = ma::ConnectToDivoz(&w->events, w->cancel_connect_to_db.get_token(),
                               ma::ConnectEnvFromOptions());
  w->exited_connect_to_db.Close();
  if (db) StartPoller(*w, std::move(db));

  // Start-up is taken to be over kGiveBackAfter after the poller starts, by
  // when its first exchanges have normally run: what only it used goes back
  // to the host.
  ma::GiveBackStartupMemory();

  rza::core::chan::Latch never;
  never.Wait();
  rza::core::fault::Raise("the entry task woke from its final wait");
}

}  // namespace

int main(int argc, char** argv) {
  rza::agents::common::MarkStart();
  ma::ShareOneMallocArena();
  rza::config::SetProcessArgs(argc, argv);
  // Entry never returns; a fault in it ends the process with status 125.
  rza::agents::common::CatchPanic(Entry);
}
