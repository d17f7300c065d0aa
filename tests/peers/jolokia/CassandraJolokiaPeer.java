// A stand-in for a Cassandra server's Jolokia endpoint, for tests: it
// registers MBeans with Cassandra's object names, MBean interfaces and
// attributes in the platform MBean server and serves them through Jolokia's
// own request handler on a loopback port. Values are fixed (see VALUES), so
// tests know what every read must give.
//
// Usage: java -cp <classes>:jolokia-core.jar:json-simple.jar CassandraJolokiaPeer [switches]
//   --port N               listen on N (default 0: any free port)
//   --no-chunk-cache       no ChunkCache beans (servers before Cassandra 4)
//   --no-prepared-executed no CQL PreparedStatementsExecuted bean
//   --negative             KeyCache Hits Count -5 and Compaction PendingTasks Value -2
//   --nan-gauge            KeyCache Capacity Value NaN (Jolokia writes null)
//   --text-gauge           Compaction PendingTasks Value the text "7"
//   --auth USER:PASSWORD   HTTP Basic authentication
//   --deny-all             Jolokia's deny-all policy (a 403 inside each answer)
//   --slow-ms N            wait N milliseconds before every answer
//   --marker N             CQL PreparedStatementsCount Value N (default 42), to tell
//                          two peers apart by the metrics they give
//   --log FILE             append one line per answered request to FILE: the path and
//                          "auth=yes" or "auth=no" (whether it carried credentials)
// Prints "PORT <n>" on standard output once it serves, then runs until killed.

import com.sun.net.httpserver.BasicAuthenticator;
import com.sun.net.httpserver.HttpContext;
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.Executors;
import javax.management.MBeanServer;
import javax.management.ObjectName;
import javax.management.StandardMBean;
import org.jolokia.backend.BackendManager;
import org.jolokia.config.ConfigKey;
import org.jolokia.config.Configuration;
import org.jolokia.http.HttpRequestHandler;
import org.jolokia.restrictor.DenyAllRestrictor;
import org.jolokia.util.LogHandler;
import org.json.simple.JSONAware;

public final class CassandraJolokiaPeer {
  // The MBean interfaces of the metrics library Cassandra reports through.
  public interface JmxGaugeMBean {
    Object getValue();
  }

  public interface JmxCounterMBean {
    long getCount();
  }

  public interface JmxMeterMBean {
    long getCount();
    double getMeanRate();
    double getOneMinuteRate();
    double getFiveMinuteRate();
    double getFifteenMinuteRate();
    String getRateUnit();
  }

  public interface JmxTimerMBean extends JmxMeterMBean {
    double getMin();
    double getMax();
    double getMean();
    double getStdDev();
    double get50thPercentile();
    double get99thPercentile();
    String getDurationUnit();
  }

  static final class Gauge implements JmxGaugeMBean {
    private final Object value;
    Gauge(Object value) { this.value = value; }
    public Object getValue() { return value; }
  }

  static final class Counter implements JmxCounterMBean {
    private final long count;
    Counter(long count) { this.count = count; }
    public long getCount() { return count; }
  }

  static class Meter implements JmxMeterMBean {
    private final long count;
    Meter(long count) { this.count = count; }
    public long getCount() { return count; }
    public double getMeanRate() { return count / 3600.0; }
    public double getOneMinuteRate() { return 1.5; }
    public double getFiveMinuteRate() { return 1.25; }
    public double getFifteenMinuteRate() { return 1.125; }
    public String getRateUnit() { return "events/second"; }
  }

  static final class Timer extends Meter implements JmxTimerMBean {
    Timer(long count) { super(count); }
    public double getMin() { return 10; }
    public double getMax() { return 900; }
    public double getMean() { return 120.5; }
    public double getStdDev() { return 33.25; }
    public double get50thPercentile() { return 100; }
    public double get99thPercentile() { return 850; }
    public String getDurationUnit() { return "microseconds"; }
  }

  private static final String DOMAIN = "org.apache.cassandra.metrics:";

  public static void main(String[] args) throws Exception {
    Map<String, String> opts = new HashMap<>();
    for (int i = 0; i < args.length; i++) {
      String a = args[i];
      if (a.equals("--port") || a.equals("--auth") || a.equals("--slow-ms")
          || a.equals("--marker") || a.equals("--log")) {
        opts.put(a, args[++i]);
      } else if (a.startsWith("--")) {
        opts.put(a, "");
      } else {
        throw new IllegalArgumentException("unknown argument " + a);
      }
    }
    register(opts);

    LogHandler quiet = new LogHandler() {
      public void debug(String m) {}
      public void info(String m) {}
      public void error(String m, Throwable t) { System.err.println("jolokia: " + m); }
    };
    Configuration config = new Configuration(ConfigKey.AGENT_ID, "cassandra-peer");
    BackendManager backend = opts.containsKey("--deny-all")
        ? new BackendManager(config, quiet, new DenyAllRestrictor())
        : new BackendManager(config, quiet);
    HttpRequestHandler jolokia = new HttpRequestHandler(config, backend, quiet);
    long slowMs = Long.parseLong(opts.getOrDefault("--slow-ms", "0"));
    String log = opts.get("--log");

    int port = Integer.parseInt(opts.getOrDefault("--port", "0"));
    HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 64);
    HttpContext ctx = server.createContext("/jolokia", exchange -> answer(exchange, jolokia, slowMs, log));
    if (opts.containsKey("--auth")) {
      String[] up = opts.get("--auth").split(":", 2);
      ctx.setAuthenticator(new BasicAuthenticator("jolokia") {
        @Override
        public boolean checkCredentials(String user, String password) {
          return user.equals(up[0]) && password.equals(up.length > 1 ? up[1] : "");
        }
      });
    }
    server.setExecutor(Executors.newFixedThreadPool(8));
    server.start();
    System.out.println("PORT " + server.getAddress().getPort());
    System.out.flush();
  }

  // Serves one GET the way Jolokia's own HTTP agents do: the path after the
  // context goes to the request handler, the answer is its JSON with status 200.
  private static void answer(HttpExchange exchange, HttpRequestHandler jolokia, long slowMs,
      String log) throws java.io.IOException {
    try {
      if (slowMs > 0) Thread.sleep(slowMs);
      String path = exchange.getRequestURI().getPath();
      if (log != null) record(log, path, exchange.getRequestHeaders().containsKey("Authorization"));
      String pathInfo = path.length() > "/jolokia".length() ? path.substring("/jolokia".length()) : "/";
      JSONAware json;
      try {
        json = jolokia.handleGetRequest(exchange.getRequestURI().toString(), pathInfo, new HashMap<>());
      } catch (Throwable t) {
        json = jolokia.handleThrowable(t);
      }
      byte[] body = json.toJSONString().getBytes(StandardCharsets.UTF_8);
      exchange.getResponseHeaders().set("Content-Type", "text/plain;charset=utf-8");
      exchange.sendResponseHeaders(200, body.length);
      try (OutputStream out = exchange.getResponseBody()) {
        out.write(body);
      }
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    } finally {
      exchange.close();
    }
  }

  // Never the credentials themselves: only whether there were any.
  private static synchronized void record(String log, String path, boolean auth)
      throws java.io.IOException {
    String line = path + " auth=" + (auth ? "yes" : "no") + "\n";
    Files.write(Paths.get(log), line.getBytes(StandardCharsets.UTF_8),
        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
  }

  private static void register(Map<String, String> opts) throws Exception {
    MBeanServer mbs = ManagementFactory.getPlatformMBeanServer();
    boolean negative = opts.containsKey("--negative");
    // Cache: KeyCache, RowCache, CounterCache (not catalogued) and ChunkCache.
    cache(mbs, "KeyCache", 1000, negative ? -5 : 900, 100,
        opts.containsKey("--nan-gauge") ? Double.NaN : (Object) 104857600L, 52428800L);
    cache(mbs, "RowCache", 200, 150, 50, 0L, 0L);
    cache(mbs, "CounterCache", 30, 20, 10, 26214400L, 1024L);
    if (!opts.containsKey("--no-chunk-cache")) {
      cache(mbs, "ChunkCache", 5000, 4500, 500, 536870912L, 268435456L);
      reg(mbs, "type=Cache,scope=ChunkCache,name=MissLatency", new Timer(500), JmxTimerMBean.class);
    }
    // ClientRequest, scope Read (and Write, not catalogued).
    for (String scope : new String[] {"Read", "Write"}) {
      long base = scope.equals("Read") ? 0 : 100;
      reg(mbs, "type=ClientRequest,scope=" + scope + ",name=Failures", new Meter(base + 3), JmxMeterMBean.class);
      reg(mbs, "type=ClientRequest,scope=" + scope + ",name=Timeouts", new Meter(base + 4), JmxMeterMBean.class);
      reg(mbs, "type=ClientRequest,scope=" + scope + ",name=Unavailables", new Meter(base + 5), JmxMeterMBean.class);
      reg(mbs, "type=ClientRequest,scope=" + scope + ",name=TotalLatency", new Counter(base + 987654), JmxCounterMBean.class);
      reg(mbs, "type=ClientRequest,scope=" + scope + ",name=Latency", new Timer(base + 40000), JmxTimerMBean.class);
    }
    // CommitLog.
    reg(mbs, "type=CommitLog,name=CompletedTasks", new Gauge(123456L), JmxGaugeMBean.class);
    reg(mbs, "type=CommitLog,name=PendingTasks", new Gauge(2L), JmxGaugeMBean.class);
    reg(mbs, "type=CommitLog,name=TotalCommitLogSize", new Gauge(33554432L), JmxGaugeMBean.class);
    reg(mbs, "type=CommitLog,name=WaitingOnCommit", new Timer(777), JmxTimerMBean.class);
    // Compaction.
    Object pending = opts.containsKey("--text-gauge") ? "7" : (Object) Integer.valueOf(negative ? -2 : 7);
    reg(mbs, "type=Compaction,name=PendingTasks", new Gauge(pending), JmxGaugeMBean.class);
    reg(mbs, "type=Compaction,name=CompletedTasks", new Gauge(4321L), JmxGaugeMBean.class);
    reg(mbs, "type=Compaction,name=BytesCompacted", new Counter(8765432L), JmxCounterMBean.class);
    // CQL.
    reg(mbs, "type=CQL,name=RegularStatementsExecuted", new Counter(1234), JmxCounterMBean.class);
    if (!opts.containsKey("--no-prepared-executed")) {
      reg(mbs, "type=CQL,name=PreparedStatementsExecuted", new Counter(5678), JmxCounterMBean.class);
    }
    reg(mbs, "type=CQL,name=PreparedStatementsEvicted", new Counter(9), JmxCounterMBean.class);
    int marker = Integer.parseInt(opts.getOrDefault("--marker", "42"));
    reg(mbs, "type=CQL,name=PreparedStatementsCount", new Gauge(marker), JmxGaugeMBean.class);
    reg(mbs, "type=CQL,name=PreparedStatementsRatio", new Gauge(0.8215), JmxGaugeMBean.class);
  }

  private static void cache(MBeanServer mbs, String scope, long requests, long hits, long misses,
      Object capacity, long size) throws Exception {
    String p = "type=Cache,scope=" + scope + ",name=";
    reg(mbs, p + "Requests", new Meter(requests), JmxMeterMBean.class);
    reg(mbs, p + "Hits", new Meter(hits), JmxMeterMBean.class);
    reg(mbs, p + "Misses", new Meter(misses), JmxMeterMBean.class);
    reg(mbs, p + "Capacity", new Gauge(capacity), JmxGaugeMBean.class);
    reg(mbs, p + "Size", new Gauge(size), JmxGaugeMBean.class);
    reg(mbs, p + "Entries", new Gauge((int) (size / 1024)), JmxGaugeMBean.class);
    reg(mbs, p + "HitRate", new Gauge(requests == 0 ? Double.NaN : (double) hits / requests), JmxGaugeMBean.class);
  }

  private static <T> void reg(MBeanServer mbs, String props, T impl, Class<? super T> iface)
      throws Exception {
    @SuppressWarnings("unchecked")
    Class<T> i = (Class<T>) iface;
    mbs.registerMBean(new StandardMBean(impl, i), new ObjectName(DOMAIN + props));
  }
}
