import java.io.BufferedReader;
import java.io.FileOutputStream;
import java.io.FileReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.Reader;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.math.BigDecimal;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.Statement;
import java.sql.Timestamp;
import java.sql.Types;
import java.time.Instant;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

import com.ibm.db2.jcc.DB2DataSource;

/**
 * The JDBC side of the benchmark: the same work as the ODBC program, done in
 * plain Java over the same stand-in DB2 data source and the same Derby
 * archives, so the ratios show what the bridge costs on top of JDBC.
 *
 * Modes:
 *   setup DB             create the database and its tables when missing
 *   run DB WARMUP ITERS [CASES]  time every case (or those of the comma-
 *                        separated list CASES), print "RESULT case rows ms..."
 *                        per case
 *   mem DB TABLE         a warm-up fetch of bench, one full fetch of TABLE, then
 *                        the peak resident size
 *   setup_net PORT       create the insert table in the network server's database
 *
 * With BENCH_NET_PORT set, "run" also times the block fetch as text and the
 * insert through a Derby network server on that loopback port (database
 * netdb, user app), and
 * prints THREAD_CPU fetch_block_net and insert_net with each timed run's
 * processor time on its thread, as odbc_bench does.
 *
 * With BENCH_CALIB_LIB naming the library of bench/calib_jni.c, "run" also
 * prints CALIB_MEM case, CALIB_ALU case and CALIB_ILP case with the machine's
 * pace (the same native work as odbc_bench's) right before each timed sample
 * and after the last, in milliseconds, and CALIB_CPU case with the CPU the
 * thread was on then (BENCH_CALIB=0 leaves them out).
 *
 * Row contents come from one formula (value(i) below) that the C++ program
 * repeats, so both sides insert and read the same data.
 */
public final class JdbcBench {
    static final int ROWS = 200_000;
    static final int BIG_ROWS = 1_000_000;
    static final int INSERT_ROWS = 100_000;
    static final int BATCH = 1_000;
    static final int LOOKUPS = 20_000;
    // Executions of a long statement per timed sample.
    static final int LONG_STATEMENTS = 2_000;
    // The wide table: odd columns INTEGER, even ones VARCHAR(12).
    static final int WIDE_ROWS = 20_000;
    static final int WIDE_COLS = 200;
    // Later connects per timed sample: one connect is too short to time alone.
    static final int CONNECTS_PER_SAMPLE = 20;
    // Warm-up goes on (at most SETTLE_RUNS runs more) until a run takes at
    // most SETTLED times the fastest one and is no longer SETTLED times
    // faster than the one before, as in the ODBC program.
    static final int SETTLE_RUNS = 10;
    static final double SETTLED = 1.15;
    static final String COLUMNS = "id, name, amount, ratio, created, note";
    static final String SHAPE = "(id INTEGER PRIMARY KEY, name VARCHAR(40), amount DECIMAL(12,2), "
            + "ratio DOUBLE, created TIMESTAMP, note VARCHAR(100))";

    static long sink;

    // Under valgrind's callgrind (bench/count.sh names the hooks' library in
    // BENCH_COUNT_LIB) a case warms up exactly WARMUP runs, as odbc_bench's
    // do there, and only its timed runs are counted: instruction counts do
    // not depend on timing, and a warm-up that settles by the clock would
    // make the two sides' counts incomparable.
    static final boolean COUNTING = loadCountHooks();

    static boolean loadCountHooks() {
        String lib = System.getenv("BENCH_COUNT_LIB");
        if (lib == null || lib.isEmpty()) return false;
        System.load(lib);
        return true;
    }

    static native void countStart();

    static native void countStop(String name);

    // The machine's pace beside the timed samples (bench/calib.h), taken in
    // this thread by native code: whether a slow sample ran on a slow machine.
    // Made ready in run(), after its first connect is timed, and never in
    // mem, whose peak resident size the walk's 32 MiB would add to.
    static boolean calibrating;

    static boolean calibStart() {
        String lib = System.getenv("BENCH_CALIB_LIB");
        if (COUNTING || lib == null || lib.isEmpty() || "0".equals(System.getenv("BENCH_CALIB"))) return false;
        System.load(lib);
        return calibInit();
    }

    static native boolean calibInit();

    static native double calibMemMs();

    static native double calibAluMs();

    static native double calibIlpMs();

    static native int calibCpu();

    // The pace before each of `points` moments (each timed sample and after
    // the last one), reported as odbc_bench reports it.
    static final class Calibration {
        final double[] mem, alu, ilp, cpu;
        int n;

        Calibration(int points) {
            mem = new double[calibrating ? points : 0];
            alu = new double[mem.length];
            ilp = new double[mem.length];
            cpu = new double[mem.length];
        }

        void take() {
            if (n >= mem.length) return;
            cpu[n] = calibCpu();
            mem[n] = calibMemMs();
            alu[n] = calibAluMs();
            ilp[n++] = calibIlpMs();
        }

        void report(String name) {
            if (n == 0) return;
            StringBuilder b = new StringBuilder();
            String[] tags = {"CALIB_MEM ", "\nCALIB_ALU ", "\nCALIB_ILP ", "\nCALIB_CPU "};
            double[][] figures = {mem, alu, ilp, cpu};
            for (int t = 0; t < tags.length; t++) {
                b.append(tags[t]).append(name);
                String form = figures[t] == cpu ? " %.0f" : " %.3f";
                for (int i = 0; i < n; i++) b.append(String.format(java.util.Locale.ROOT, form, figures[t][i]));
            }
            System.out.println(b);
            System.out.flush();
        }
    }

    static DB2DataSource netSource(int port) {
        DB2DataSource ds = new DB2DataSource();
        ds.setServerName("127.0.0.1");
        ds.setPortNumber(port);
        ds.setDatabaseName("netdb");
        ds.setCreateDatabase("create");
        ds.setUser("app");
        ds.setPassword("app");
        return ds;
    }

    static void setupNet(int port) throws SQLException {
        try (Connection c = netSource(port).getConnection()) {
            c.setAutoCommit(false);
            // The block fetch's rows, for fetch_block_net (kept from run to
            // run in the server's database, as the embedded ones are).
            if (!hasRows(c, "bench", ROWS)) loadBench(c, " (network server)");
            dropQuietly(c, "bench_ins");
            try (Statement s = c.createStatement()) {
                s.executeUpdate("CREATE TABLE bench_ins " + SHAPE);
            }
            c.commit();
        }
    }

    static DB2DataSource source(String db, boolean create) {
        DB2DataSource ds = new DB2DataSource();
        ds.setDatabaseName(db);
        if (create) ds.setCreateDatabase("create");
        return ds;
    }

    // --- the data -----------------------------------------------------------

    static final String[] WORDS = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};

    static String name(int i) {
        return "Customer " + i + " " + WORDS[i % WORDS.length];
    }

    static BigDecimal amount(int i) {
        return BigDecimal.valueOf((long) i * 7919L % 1_000_000_000L, 2);
    }

    static double ratio(int i) {
        return i / 7.0;
    }

    static Timestamp created(int i) {
        // Whole seconds plus i % 1000 milliseconds, as a local date and time.
        java.time.LocalDateTime ldt = java.time.LocalDateTime.of(2020, 1, 1, 0, 0, 0)
                .plusSeconds((long) i * 61L).plusNanos((long) (i % 1000) * 1_000_000L);
        return Timestamp.valueOf(ldt);
    }

    static String note(int i) {
        if (i % 3 == 0) return null;
        StringBuilder b = new StringBuilder("note for row ").append(i).append(':');
        int len = 20 + i % 70;
        while (b.length() < len) b.append(' ').append(WORDS[(i + b.length()) % WORDS.length]);
        return b.length() > 100 ? b.substring(0, 100) : b.toString();
    }

    static void bindRow(PreparedStatement ps, int i) throws SQLException {
        ps.setInt(1, i);
        ps.setString(2, name(i));
        ps.setBigDecimal(3, amount(i));
        ps.setDouble(4, ratio(i));
        ps.setTimestamp(5, created(i));
        String n = note(i);
        if (n == null) ps.setNull(6, Types.VARCHAR);
        else ps.setString(6, n);
    }

    // --- setup --------------------------------------------------------------

    static boolean hasRows(Connection c, String table, int rows) {
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery("SELECT COUNT(*) FROM " + table)) {
            return rs.next() && rs.getInt(1) == rows;
        } catch (SQLException e) {
            return false;
        }
    }

    static void dropQuietly(Connection c, String table) {
        try (Statement s = c.createStatement()) {
            s.executeUpdate("DROP TABLE " + table);
            c.commit();
        } catch (SQLException e) {
            try { c.rollback(); } catch (SQLException ignored) { }
        }
    }

    // Leaves the database so that the next process to boot it (the other
    // side, or the next case) replays no log in its timed first connect.
    static void checkpoint(Connection c) throws SQLException {
        c.commit();
        try (Statement s = c.createStatement()) {
            s.execute("CALL SYSCS_UTIL.SYSCS_CHECKPOINT_DATABASE()");
        }
        c.commit();
    }

    // Loads the 200,000 rows into a new table bench and commits them.
    static void loadBench(Connection c, String where) throws SQLException {
        long t0 = System.nanoTime();
        dropQuietly(c, "bench");
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE bench " + SHAPE);
        }
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO bench (" + COLUMNS + ") VALUES (?,?,?,?,?,?)")) {
            for (int i = 1; i <= ROWS; i++) {
                bindRow(ps, i);
                ps.addBatch();
                if (i % BATCH == 0) ps.executeBatch();
            }
        }
        c.commit();
        System.err.printf("loaded bench%s: %d rows in %.1f s%n", where, ROWS, (System.nanoTime() - t0) / 1e9);
    }

    static void setup(String db) throws SQLException {
        try (Connection c = source(db, true).getConnection()) {
            c.setAutoCommit(false);
            if (!hasRows(c, "bench", ROWS)) {
                // bench_1m is made from bench's rows: it goes with them.
                dropQuietly(c, "bench_1m");
                loadBench(c, "");
            }
            if (!hasRows(c, "bench_1m", BIG_ROWS)) {
                long t0 = System.nanoTime();
                dropQuietly(c, "bench_1m");
                try (Statement s = c.createStatement()) {
                    s.executeUpdate("CREATE TABLE bench_1m " + SHAPE);
                    // Five shifted copies of the 200,000 rows.
                    s.executeUpdate("INSERT INTO bench_1m (" + COLUMNS + ") SELECT id + k * " + ROWS
                            + ", name, amount, ratio, created, note FROM bench, (VALUES 0, 1, 2, 3, 4) AS v(k)");
                }
                c.commit();
                System.err.printf("loaded bench_1m: %d rows in %.1f s%n", BIG_ROWS, (System.nanoTime() - t0) / 1e9);
            }
            if (!hasRows(c, "bench_wide", WIDE_ROWS)) loadWide(c);
            if (!hasRows(c, LOB_TABLE + " WHERE id = 0", 1)) loadLob(c);
            dropQuietly(c, "bench_ins");
            try (Statement s = c.createStatement()) {
                s.executeUpdate("CREATE TABLE bench_ins " + SHAPE);
            }
            checkpoint(c);
        }
    }

    static void loadWide(Connection c) throws SQLException {
        long t0 = System.nanoTime();
        dropQuietly(c, "bench_wide");
        StringBuilder shape = new StringBuilder("CREATE TABLE bench_wide (");
        StringBuilder marks = new StringBuilder();
        for (int col = 1; col <= WIDE_COLS; col++) {
            shape.append(col > 1 ? ", " : "").append('c').append(col).append(col % 2 == 1 ? " INTEGER" : " VARCHAR(12)");
            marks.append(col > 1 ? ",?" : "?");
        }
        try (Statement s = c.createStatement()) {
            s.executeUpdate(shape.append(')').toString());
        }
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO bench_wide VALUES (" + marks + ")")) {
            for (int i = 1; i <= WIDE_ROWS; i++) {
                for (int col = 1; col <= WIDE_COLS; col++) {
                    if (col % 2 == 1) ps.setInt(col, (int) ((long) i * col % 1_000_000L));
                    else ps.setString(col, "w" + ((long) i * 31 + col) % 100_000_000L);
                }
                ps.addBatch();
                if (i % 100 == 0) ps.executeBatch();
            }
        }
        c.commit();
        System.err.printf("loaded bench_wide: %d rows in %.1f s%n", WIDE_ROWS, (System.nanoTime() - t0) / 1e9);
    }

    // --- the cases ----------------------------------------------------------

    interface Case {
        long run(Connection c) throws SQLException; // returns rows handled
    }

    static long fetchAll(Connection c, String table) throws SQLException {
        return fetchAllOf(c, "SELECT " + COLUMNS + " FROM " + table);
    }

    static long fetchAllOf(Connection c, String sql) throws SQLException {
        long rows = 0;
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery(sql)) {
            while (rs.next()) {
                for (int col = 1; col <= 6; col++) {
                    String v = rs.getString(col);
                    if (v != null) sink += v.length();
                }
                rows++;
            }
        }
        return rows;
    }

    // Native types: each column through the getter of its own type.
    static long fetchTyped(Connection c, String table) throws SQLException {
        long rows = 0;
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery("SELECT " + COLUMNS + " FROM " + table)) {
            while (rs.next()) {
                sink += rs.getInt(1);
                String name = rs.getString(2);
                if (name != null) sink += name.length();
                BigDecimal amount = rs.getBigDecimal(3);
                if (amount != null) sink += amount.scale();
                sink += (long) rs.getDouble(4);
                Timestamp t = rs.getTimestamp(5);
                if (t != null) sink += t.getNanos();
                String note = rs.getString(6);
                if (note != null) sink += note.length();
                rows++;
            }
        }
        return rows;
    }

    // fetch_typed read by the driver's row reader class (kestrane.support.QRXRowReader,
    // on the class path), in Java alone, blocks of 1,000 rows and the column kinds the
    // driver gives it loaded directly: what its packing adds to the getters of
    // fetch_typed, without the native side. Run only when named.
    static long fetchTypedReader(Connection c) throws SQLException {
        return readerRows(c, "SELECT " + COLUMNS + " FROM bench", new int[] {7, 1, 13, 9, 12, 1},
                new int[] {0, 160, 56, 0, 0, 448});
    }

    // fetch_native read the same way: BIGINT (carried as text, read with getLong),
    // SMALLINT, REAL, DATE.
    static long fetchNativeReader(Connection c) throws SQLException {
        return readerRows(c, NATIVE_SELECT, new int[] {14, 6, 8, 10}, new int[] {21, 0, 0, 0});
    }

    static long readerRows(Connection c, String sql, int[] kinds, int[] limits) throws SQLException {
        final int end = 1 << 30;
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery(sql)) {
            Object reader = readerMaker.newInstance(kinds, limits);
            long rows = 0;
            while (true) {
                int got = (Integer) readerRead.invoke(reader, rs, 1000);
                rows += got & ~end;
                if ((got & end) != 0) return rows;
            }
        } catch (ReflectiveOperationException e) {
            throw new SQLException(e);
        }
    }

    static java.lang.reflect.Constructor<?> readerMaker;
    static java.lang.reflect.Method readerRead;

    // The other native types: BIGINT, SMALLINT, REAL and DATE through their getters.
    static final String NATIVE_SELECT = "SELECT CAST(id AS BIGINT) * 1000003, CAST(MOD(id, 32000) AS SMALLINT), "
            + "CAST(ratio AS REAL), CAST(created AS DATE) FROM bench";

    static long fetchNative(Connection c) throws SQLException {
        long rows = 0;
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery(NATIVE_SELECT)) {
            while (rs.next()) {
                sink += rs.getLong(1) + rs.getShort(2) + (long) rs.getFloat(3);
                java.sql.Date d = rs.getDate(4);
                if (d != null) sink += d.getTime();
                rows++;
            }
        }
        return rows;
    }

    static long fetchWide(Connection c) throws SQLException {
        return fetchWide(c, WIDE_COLS);
    }

    // The wide table's first `cols` columns.
    static long fetchWide(Connection c, int cols) throws SQLException {
        long rows = 0;
        StringBuilder sql = new StringBuilder("SELECT *");
        if (cols < WIDE_COLS) {
            sql = new StringBuilder("SELECT c1");
            for (int col = 2; col <= cols; col++) sql.append(", c").append(col);
        }
        try (Statement s = c.createStatement(); ResultSet rs = s.executeQuery(sql + " FROM bench_wide")) {
            while (rs.next()) {
                for (int col = 1; col <= cols; col++) {
                    String v = rs.getString(col);
                    if (v != null) sink += v.length();
                }
                rows++;
            }
        }
        return rows;
    }

    static long insertBatch(Connection c) throws SQLException {
        return insertBatch(c, INSERT_ROWS);
    }

    // Rows of the autocommit case (Derby flushes its log at every commit).
    static final int AUTOCOMMIT_ROWS = 3_000;

    static long insertBatch(Connection c, int rows) throws SQLException {
        return insertBatch(c, rows, BATCH);
    }

    static long insertBatch(Connection c, int rows, int batch) throws SQLException {
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO bench_ins (" + COLUMNS + ") VALUES (?,?,?,?,?,?)")) {
            for (int i = 1; i <= rows; i++) {
                bindRow(ps, i);
                ps.addBatch();
                if (i % batch == 0) ps.executeBatch();
            }
        }
        if (!c.getAutoCommit()) c.commit();
        return rows;
    }

    // --- arrays whose rows all fail ---------------------------------------

    static final int FAIL_ROWS_MOST = 4_000;

    static void setUpFailing(Connection c) throws SQLException {
        dropQuietly(c, "bench_fail");
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE bench_fail (id INTEGER PRIMARY KEY)");
        }
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO bench_fail VALUES (?)")) {
            for (int i = 1; i <= FAIL_ROWS_MOST; i++) {
                ps.setInt(1, i);
                ps.addBatch();
            }
            ps.executeBatch();
        }
        c.commit();
    }

    // The driver's work for an array of `rows` rows that all fail (duplicate
    // key): one batch of them all; embedded Derby stops at the first row that
    // fails, and the batch after it takes twice the rows the one before
    // settled, from the row after the failed one.
    static long failingArray(Connection c, int rows) throws SQLException {
        int failed = 0;
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO bench_fail VALUES (?)")) {
            int next = 0, window = rows;
            while (next < rows) {
                window = Math.min(window, rows - next);
                for (int i = next; i < next + window; i++) {
                    ps.setInt(1, i + 1);
                    ps.addBatch();
                }
                int settled;
                try {
                    ps.executeBatch();
                    settled = window;
                } catch (java.sql.BatchUpdateException e) {
                    ps.clearBatch();
                    int[] counts = e.getUpdateCounts();
                    settled = Math.min(window, counts.length + 1);
                    for (int n : counts) if (n == Statement.EXECUTE_FAILED) failed++;
                    if (counts.length < window) failed++;
                    for (SQLException x = e; x != null; x = x.getNextException()) sink += x.getSQLState().length();
                }
                next += settled;
                window = 2 * settled;
            }
        }
        if (failed != rows) throw new SQLException("failing array: " + failed + " failed of " + rows);
        return rows;
    }

    static void emptyInsertTable(Connection c) throws SQLException {
        try (Statement s = c.createStatement()) {
            s.executeUpdate("TRUNCATE TABLE bench_ins");
        }
        if (!c.getAutoCommit()) c.commit();
    }

    static long lookups(Connection c) throws SQLException {
        return lookups(c, LOOKUPS);
    }

    static long lookups(Connection c, int lookups) throws SQLException {
        long rows = 0;
        try (PreparedStatement ps = c.prepareStatement("SELECT " + COLUMNS + " FROM bench WHERE id = ?")) {
            for (int n = 0; n < lookups; n++) {
                // A spread of keys over the whole table.
                ps.setInt(1, (int) ((n * 7919L) % ROWS) + 1);
                try (ResultSet rs = ps.executeQuery()) {
                    while (rs.next()) {
                        for (int col = 1; col <= 6; col++) {
                            String v = rs.getString(col);
                            if (v != null) sink += v.length();
                        }
                        rows++;
                    }
                }
            }
        }
        return rows;
    }

    // PREPARES statements prepared with their parameter set and closed again,
    // as odbc_bench.cpp's prepare case allocates, prepares, binds and frees.
    static final int PREPARES = 500;

    static long prepares(Connection c) throws SQLException {
        for (int i = 0; i < PREPARES; i++) {
            try (PreparedStatement ps = c.prepareStatement("SELECT id, name FROM bench WHERE id = ?")) {
                ps.setInt(1, 1);
            }
        }
        return PREPARES;
    }

    // The prepare case with the result described: getMetaData and what
    // SQLDescribeCol answers of each column, as odbc_bench.cpp's
    // prepare_described asks it.
    static long preparesDescribed(Connection c) throws SQLException {
        for (int i = 0; i < PREPARES; i++) {
            try (PreparedStatement ps = c.prepareStatement("SELECT id, name FROM bench WHERE id = ?")) {
                ps.setInt(1, 1);
                ResultSetMetaData md = ps.getMetaData();
                int cols = md.getColumnCount();
                for (int col = 1; col <= cols; col++) {
                    sink += md.getColumnLabel(col).length() + md.getColumnType(col) + md.getPrecision(col)
                            + md.getScale(col) + md.isNullable(col);
                }
            }
        }
        return PREPARES;
    }

    // Random absolute seeks on a scroll-insensitive result held open over the
    // first `rows` rows of `table` in key order, SEEKS a sample, each column
    // read as text; the same positions as odbc_bench.cpp's seek cases.
    static final int SEEKS = 200;
    static final long SEEK_STEP = 104729;
    static final int SEEK_ROWS = 100_000;

    static void seekCase(String name, Connection c, String table, long rows, int warmup, int iters)
            throws SQLException {
        if (!wanted(name)) return;
        try (Statement s = c.createStatement(ResultSet.TYPE_SCROLL_INSENSITIVE, ResultSet.CONCUR_READ_ONLY);
             ResultSet rs = s.executeQuery("SELECT " + COLUMNS + " FROM " + table + " WHERE id <= " + rows
                     + " ORDER BY id")) {
            // The result's rows are all read by its first move to the end: not timed.
            rs.last();
            long[] n = {0};
            timeCase(name, c, warmup, iters, x -> {
                for (int i = 0; i < SEEKS; i++) {
                    long at = ++n[0] * SEEK_STEP % rows + 1;
                    if (!rs.absolute((int) at) || rs.getLong(1) != at)
                        throw new SQLException("seek: another row came back");
                    for (int col = 2; col <= 6; col++) {
                        String v = rs.getString(col);
                        if (v != null) sink += v.length();
                    }
                }
                return SEEKS;
            }, null);
        }
    }

    // A statement of exactly `bytes` bytes, as odbc_bench.cpp builds it.
    static String longInText(int bytes) {
        StringBuilder sql = new StringBuilder("SELECT id FROM bench WHERE id IN (1");
        for (int i = 1; sql.length() + 12 < bytes; i++) sql.append(", ").append(1_000_000 + i);
        sql.append(')');
        while (sql.length() < bytes) sql.append(' ');
        sql.setLength(bytes);
        return sql.toString();
    }

    static long longStatements(Connection c, String sql) throws SQLException {
        return longStatements(c, sql, LONG_STATEMENTS);
    }

    static long longStatements(Connection c, String sql, int runs) throws SQLException {
        long rows = 0;
        try (Statement s = c.createStatement()) {
            for (int n = 0; n < runs; n++) {
                try (ResultSet rs = s.executeQuery(sql)) {
                    while (rs.next()) {
                        sink += rs.getInt(1);
                        rows++;
                    }
                }
            }
        }
        return rows;
    }

    // --- scaling: the same sizes and work as odbc_bench.cpp's scale cases ---

    static boolean named(String name) {
        return cases.contains(name);
    }

    // A one-row SELECT padded with a comment to `bytes` bytes.
    static String paddedText(int bytes) {
        StringBuilder sql = new StringBuilder("SELECT id FROM bench WHERE id = 1 /* ");
        String end = " */";
        while (sql.length() + end.length() < bytes) sql.append('x');
        return sql.append(end).toString();
    }

    static int textRuns(int bytes) {
        return Math.max(3, (2 << 20) / bytes);
    }

    static final int THREAD_LOOKUPS = 1_000;

    static void scaleCases(DB2DataSource ds, Connection c, int warmup, int iters) throws SQLException {
        for (int rows : new int[] {1_000, 10_000, 100_000, 1_000_000}) {
            String name = "scale_rows_" + rows;
            if (!named(name)) continue;
            String sql = "SELECT " + COLUMNS + " FROM bench_1m WHERE id <= " + rows;
            timeCase(name, c, warmup, iters, x -> fetchAllOf(x, sql), null);
        }
        for (int cols : new int[] {1, 10, 50, 100, 200}) {
            String name = "scale_cols_" + cols;
            if (named(name)) timeCase(name, c, warmup, iters, x -> fetchWide(x, cols), null);
        }
        for (int bytes : new int[] {1 << 10, 10 << 10, 100 << 10, 1 << 20, 10 << 20}) {
            String name = "scale_text_" + bytes;
            if (!named(name)) continue;
            String sql = paddedText(bytes);
            timeCase(name, c, warmup, iters, x -> longStatements(x, sql, textRuns(bytes)), null);
        }
        Runnable empty = () -> {
            try { emptyInsertTable(c); } catch (SQLException e) { throw new RuntimeException(e); }
        };
        for (int batch : new int[] {1, 10, 100, 1_000, 10_000, 100_000}) {
            String name = "scale_array_" + batch;
            if (!named(name)) continue;
            emptyInsertTable(c);
            timeCase(name, c, warmup, iters, x -> insertBatch(x, Math.max(batch, 10_000), batch), empty);
        }
        for (int threads : new int[] {1, 2, 4, 8, 16, 32, 64}) {
            String name = "scale_conn_" + threads;
            if (!named(name)) continue;
            // The connections are made once, outside the timed runs; each run
            // starts a thread a connection, as the driver's side does.
            List<Connection> conns = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                Connection one = ds.getConnection();
                one.setAutoCommit(false);
                conns.add(one);
            }
            timeCase(name, c, warmup, iters, x -> {
                long[] rows = new long[conns.size()];
                SQLException[] failed = new SQLException[conns.size()];
                List<Thread> running = new ArrayList<>();
                for (int t = 0; t < conns.size(); t++) {
                    final int i = t;
                    Thread th = new Thread(() -> {
                        try {
                            rows[i] = lookups(conns.get(i), THREAD_LOOKUPS);
                        } catch (SQLException e) {
                            failed[i] = e;
                        }
                    });
                    th.start();
                    running.add(th);
                }
                long all = 0;
                for (int t = 0; t < running.size(); t++) {
                    try {
                        running.get(t).join();
                    } catch (InterruptedException e) {
                        throw new SQLException(e);
                    }
                    all += rows[t];
                }
                for (SQLException e : failed)
                    if (e != null) throw e;
                return all;
            }, null);
            for (Connection one : conns) {
                one.rollback();
                one.close();
            }
        }
    }

    // Every timed sample goes out; run.sh takes the median over all rounds.
    static void report(String name, long rows, double[] ms) {
        StringBuilder b = new StringBuilder("RESULT ").append(name).append(' ').append(rows);
        for (double v : ms) b.append(String.format(java.util.Locale.ROOT, " %.3f", v));
        System.out.println(b);
        System.out.flush();
    }

    // Warm-up lasts at least WARMUP runs and at least BENCH_WARM_MS, then
    // until the runs have settled (SETTLED), so that the JIT has
    // settled on both sides before anything is timed.
    static long warmMillis() {
        String v = System.getenv("BENCH_WARM_MS");
        return v == null ? 0 : Long.parseLong(v.trim());
    }

    static final Set<String> cases = new HashSet<>(); // the cases to time; empty for all

    static boolean wanted(String name) {
        return cases.isEmpty() || cases.contains(name);
    }

    static void timeCase(String name, Connection c, int warmup, int iters, Case k, Runnable between) throws SQLException {
        timeCase(name, c, warmup, iters, k, between, SETTLE_RUNS);
    }

    static void timeCase(String name, Connection c, int warmup, int iters, Case k, Runnable between, int settleRuns)
            throws SQLException {
        if (!wanted(name)) return;
        long rows = 0;
        long warmUntil = System.nanoTime() + (COUNTING ? 0 : warmMillis() * 1_000_000L);
        if (COUNTING) settleRuns = 0;
        long best = 0, last = 0, before = 0;
        for (int i = 0; i < warmup || System.nanoTime() < warmUntil
                || (i < warmup + settleRuns && (last > best * SETTLED || last * SETTLED < before)); i++) {
            long t0 = System.nanoTime();
            k.run(c);
            before = last;
            last = System.nanoTime() - t0;
            best = i == 0 || last < best ? last : best;
            if (between != null) between.run();
        }
        double[] ms = new double[iters];
        Calibration calib = new Calibration(iters + 1);
        if (COUNTING) countStart();
        for (int i = 0; i < iters; i++) {
            calib.take();
            long t0 = System.nanoTime();
            rows = k.run(c);
            ms[i] = (System.nanoTime() - t0) / 1e6;
            if (between != null) between.run();
        }
        if (COUNTING) countStop(name);
        calib.take();
        report(name, rows, ms);
        calib.report(name);
    }

    static double sinceLaunchMs() {
        String t0 = System.getenv("BENCH_T0");
        Instant now = Instant.now();
        if (t0 == null) return -1;
        long launchNs = Long.parseLong(t0.trim());
        long nowNs = now.getEpochSecond() * 1_000_000_000L + now.getNano();
        return (nowNs - launchNs) / 1e6;
    }

    static void run(String db, int warmup, int iters) throws SQLException {
        DB2DataSource ds = source(db, false);
        Connection c = ds.getConnection();
        double first = sinceLaunchMs();
        report("connect_first", 1, new double[] {first});
        calibrating = calibStart();

        // Warm connects, as the driver's are: the same warm-up as every case,
        // each sample the mean of CONNECTS_PER_SAMPLE connects.
        if (wanted("connect_later")) {
            long warmUntil = System.nanoTime() + warmMillis() * 1_000_000L;
            for (int i = 0; i < warmup || System.nanoTime() < warmUntil; i++) ds.getConnection().close();
            double[] later = new double[iters];
            Calibration calib = new Calibration(iters + 1);
            for (int i = 0; i < iters; i++) {
                calib.take();
                long spent = 0;
                for (int j = 0; j < CONNECTS_PER_SAMPLE; j++) {
                    long t0 = System.nanoTime();
                    Connection d = ds.getConnection();
                    spent += System.nanoTime() - t0;
                    d.close();
                }
                later[i] = spent / 1e6 / CONNECTS_PER_SAMPLE;
            }
            calib.take();
            report("connect_later", 1, later);
            calib.report("connect_later");
        }

        c.setAutoCommit(false);
        timeCase("fetch_block", c, warmup, iters, x -> fetchAll(x, "bench"), null);
        timeCase("fetch_typed", c, warmup, iters, x -> fetchTyped(x, "bench"), null);
        if (cases.contains("fetch_typed_reader") || cases.contains("fetch_native_reader")) {
            try {
                Class<?> k = Class.forName("kestrane.support.QRXRowReader");
                readerMaker = k.getConstructor(int[].class, int[].class);
                readerRead = k.getMethod("read", ResultSet.class, int.class);
            } catch (ReflectiveOperationException e) {
                throw new SQLException("the row reader class is not on the class path", e);
            }
            timeCase("fetch_typed_reader", c, warmup, iters, JdbcBench::fetchTypedReader, null);
        }
        timeCase("fetch_native", c, warmup, iters, JdbcBench::fetchNative, null);
        if (cases.contains("fetch_native_reader"))
            timeCase("fetch_native_reader", c, warmup, iters, JdbcBench::fetchNativeReader, null);
        // Row-by-row fetch has no separate form in JDBC: the same loop is the baseline.
        timeCase("fetch_rows", c, warmup, iters, x -> fetchAll(x, "bench"), null);
        timeCase("fetch_wide", c, warmup, iters, JdbcBench::fetchWide, null);
        emptyInsertTable(c);
        timeCase("insert", c, warmup, iters, JdbcBench::insertBatch, () -> {
            try { emptyInsertTable(c); } catch (SQLException e) { throw new RuntimeException(e); }
        });
        if (wanted("insert_autocommit")) {
            emptyInsertTable(c);
            c.setAutoCommit(true);
            timeCase("insert_autocommit", c, warmup, iters, x -> insertBatch(x, AUTOCOMMIT_ROWS), () -> {
                try { emptyInsertTable(c); } catch (SQLException e) { throw new RuntimeException(e); }
            });
            c.setAutoCommit(false);
        }
        timeCase("prepare", c, warmup, iters, JdbcBench::prepares, null);
        timeCase("prepare_described", c, warmup, iters, JdbcBench::preparesDescribed, null);
        seekCase("seek_static", c, "bench", SEEK_ROWS, warmup, iters);
        seekCase("seek_static_1m", c, "bench_1m", BIG_ROWS, warmup, iters);
        // JDBC has no keyset-driven result: the same scroll-insensitive seeks.
        seekCase("seek_keyset", c, "bench", SEEK_ROWS, warmup, iters);
        timeCase("small", c, warmup, iters, JdbcBench::lookups, null);
        for (int bytes : new int[] {1999, 2100}) {
            String sql = longInText(bytes);
            timeCase("text_" + bytes, c, warmup, iters, x -> longStatements(x, sql), null);
        }
        openStatementsCase(c, 1000, iters);
        openStatementsCase(c, 8000, iters);
        scaleCases(ds, c, warmup, iters);
        if (wanted("fail_1000") || wanted("fail_4000")) {
            setUpFailing(c);
            // The rows all fail, yet the database holds its work for them
            // until the transaction ends: it ends after each run, as the
            // driver's side does.
            Runnable endRun = () -> {
                try { c.commit(); } catch (SQLException e) { throw new RuntimeException(e); }
            };
            timeCase("fail_1000", c, warmup, iters, x -> failingArray(x, 1000), endRun);
            timeCase("fail_4000", c, warmup, iters, x -> failingArray(x, FAIL_ROWS_MOST), endRun);
        }
        timeCase("lob_clob_first", c, warmup, iters, x -> lobRead(x, "c", true), null, 0);
        lobCase("lob_clob_read", c, warmup, iters, x -> lobRead(x, "c"), null);
        // JDBC has one kind of text: the driver's other C type is timed
        // against the same read.
        lobCase("lob_clob_other", c, warmup, iters, x -> lobRead(x, "c"), null);
        lobCase("lob_blob_read", c, warmup, iters, x -> lobRead(x, "b"), null);
        Runnable drop = () -> {
            try (Statement s = c.createStatement()) {
                s.executeUpdate("DELETE FROM " + LOB_TABLE + " WHERE id = 1");
                c.commit();
            } catch (SQLException e) {
                throw new RuntimeException(e);
            }
        };
        if (wanted("lob_clob_write") || wanted("lob_blob_write")) drop.run();
        lobCase("lob_clob_write", c, warmup, iters, x -> lobWrite(x, "c"), drop);
        lobCase("lob_blob_write", c, warmup, iters, x -> lobWrite(x, "b"), drop);
        checkpoint(c);
        c.close();
        String port = System.getenv("BENCH_NET_PORT");
        if (port != null && !port.isEmpty() && wanted("fetch_block_net")) {
            try (Connection n = netSource(Integer.parseInt(port.trim())).getConnection()) {
                n.setAutoCommit(false);
                ThreadMXBean thread = ManagementFactory.getThreadMXBean();
                List<Double> own = new ArrayList<>();
                timeCase("fetch_block_net", n, warmup, iters, x -> {
                    long c0 = thread.getCurrentThreadCpuTime();
                    long rows = fetchAll(x, "bench");
                    own.add((thread.getCurrentThreadCpuTime() - c0) / 1e6);
                    return rows;
                }, null);
                printThreadCpu("fetch_block_net", own, iters);
                n.commit();
            }
        }
        if (port != null && !port.isEmpty() && wanted("insert_net")) {
            try (Connection n = netSource(Integer.parseInt(port.trim())).getConnection()) {
                n.setAutoCommit(false);
                emptyInsertTable(n);
                // Each run's processor time on this thread beside its time:
                // the rest is the wait for the server.
                ThreadMXBean thread = ManagementFactory.getThreadMXBean();
                List<Double> own = new ArrayList<>();
                timeCase("insert_net", n, warmup, iters, x -> {
                    long c0 = thread.getCurrentThreadCpuTime();
                    long rows = insertBatch(x);
                    own.add((thread.getCurrentThreadCpuTime() - c0) / 1e6);
                    return rows;
                }, () -> {
                    try { emptyInsertTable(n); } catch (SQLException e) { throw new RuntimeException(e); }
                });
                printThreadCpu("insert_net", own, iters);
            }
        }
    }

    // THREAD_CPU NAME with the processor time of each timed run (the last
    // iters of own) on the thread that ran it.
    static void printThreadCpu(String name, List<Double> own, int iters) {
        if (own.size() >= iters)
            printLine("THREAD_CPU", name,
                    own.subList(own.size() - iters, own.size()).stream().mapToDouble(Double::doubleValue).toArray());
    }

    // --- large values ---------------------------------------------------------

    // A CLOB (ASCII characters) and BLOB of BENCH_LOB_MIB MiB (100 unless
    // set), read and written through JDBC's streams in 1 MiB pieces; the same
    // values and table as odbc_bench.cpp.
    static final long LOB_MIB = lobMib();
    static final long LOB_SIZE = LOB_MIB << 20;
    // The 100 MiB values keep the table's first name.
    static final String LOB_TABLE = LOB_MIB == 100 ? "bench_lob" : "bench_lob_" + LOB_MIB;
    static final int LOB_PIECE = 1 << 20;
    static final int LOB_PERIOD = 1 << 19; // the text repeats every LOB_PERIOD characters

    static long lobMib() {
        String v = System.getenv("BENCH_LOB_MIB");
        long mib = 0;
        try {
            if (v != null) mib = Long.parseLong(v.trim());
        } catch (NumberFormatException e) {
            mib = 0;
        }
        return mib > 0 ? mib : 100;
    }

    static char lobChar(long i) {
        return (char) ('a' + (i * 7 + i / 4099) % 26);
    }

    static byte lobByte(long i) {
        return (byte) ((i * 131 + i / 997) % 256);
    }

    static final class LobReader extends Reader {
        final char[] period = new char[LOB_PERIOD];
        long at;
        LobReader() {
            for (int i = 0; i < LOB_PERIOD; i++) period[i] = lobChar(i);
        }
        @Override public int read(char[] b, int off, int len) {
            if (at >= LOB_SIZE) return -1;
            int n = (int) Math.min(Math.min(len, LOB_SIZE - at), LOB_PERIOD - at % LOB_PERIOD);
            System.arraycopy(period, (int) (at % LOB_PERIOD), b, off, n);
            at += n;
            return n;
        }
        @Override public void close() { }
    }

    static final class LobStream extends InputStream {
        final byte[] period = new byte[LOB_PIECE];
        long at;
        LobStream() {
            for (int i = 0; i < LOB_PIECE; i++) period[i] = lobByte(i);
        }
        @Override public int read() {
            return at < LOB_SIZE ? period[(int) (at++ % LOB_PIECE)] & 0xFF : -1;
        }
        @Override public int read(byte[] b, int off, int len) {
            if (at >= LOB_SIZE) return -1;
            int n = (int) Math.min(Math.min(len, LOB_SIZE - at), LOB_PIECE - at % LOB_PIECE);
            System.arraycopy(period, (int) (at % LOB_PIECE), b, off, n);
            at += n;
            return n;
        }
    }

    static void loadLob(Connection c) throws SQLException {
        long t0 = System.nanoTime();
        dropQuietly(c, LOB_TABLE);
        long most = Math.max(200, LOB_MIB);
        try (Statement s = c.createStatement()) {
            s.executeUpdate("CREATE TABLE " + LOB_TABLE + " (id INTEGER PRIMARY KEY, c CLOB(" + most + "M), b BLOB("
                    + most + "M))");
        }
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + LOB_TABLE + " VALUES (0, ?, ?)")) {
            ps.setCharacterStream(1, new LobReader(), LOB_SIZE);
            ps.setBinaryStream(2, new LobStream(), LOB_SIZE);
            ps.executeUpdate();
        }
        c.commit();
        System.err.printf("loaded %s: %d MiB CLOB and BLOB in %.1f s%n", LOB_TABLE, LOB_MIB,
                (System.nanoTime() - t0) / 1e9);
    }

    // Characters or bytes read; with firstOnly, 1 once the first piece is in.
    static long lobRead(Connection c, String column) throws SQLException {
        return lobRead(c, column, false);
    }

    static long lobRead(Connection c, String column, boolean firstOnly) throws SQLException {
        long units = 0;
        try (Statement s = c.createStatement();
             ResultSet rs = s.executeQuery("SELECT " + column + " FROM " + LOB_TABLE + " WHERE id = 0")) {
            rs.next();
            try {
                if (column.equals("c")) {
                    char[] buf = new char[LOB_PIECE];
                    try (Reader r = rs.getCharacterStream(1)) {
                        if (firstOnly) {
                            // A buffer's worth, as SQLGetData fills one.
                            for (int n, at = 0; at < buf.length && (n = r.read(buf, at, buf.length - at)) > 0; ) {
                                at += n;
                            }
                            sink += buf[0];
                            return 1;
                        }
                        for (int n; (n = r.read(buf)) > 0; ) { units += n; sink += buf[0]; }
                    }
                } else {
                    byte[] buf = new byte[LOB_PIECE];
                    try (InputStream in = rs.getBinaryStream(1)) {
                        for (int n; (n = in.read(buf)) > 0; ) { units += n; sink += buf[0]; }
                    }
                }
            } catch (IOException e) {
                throw new SQLException(e);
            }
        }
        c.commit();
        return units;
    }

    static long lobWrite(Connection c, String column) throws SQLException {
        try (PreparedStatement ps = c.prepareStatement("INSERT INTO " + LOB_TABLE + " (id, " + column + ") VALUES (1, ?)")) {
            if (column.equals("c")) ps.setCharacterStream(1, new LobReader(), LOB_SIZE);
            else ps.setBinaryStream(1, new LobStream(), LOB_SIZE);
            ps.executeUpdate();
        }
        c.commit();
        return LOB_SIZE;
    }

    static long statusKb(String key) throws IOException {
        try (BufferedReader r = new BufferedReader(new FileReader("/proc/self/status"))) {
            for (String line; (line = r.readLine()) != null; ) {
                if (line.startsWith(key)) return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    // A large-value case, then how far the resident size rose above where it
    // stood before the case (the peak is reset first), in MiB, as NAME_rss.
    static void lobCase(String name, Connection c, int warmup, int iters, Case k, Runnable between)
            throws SQLException {
        if (!wanted(name)) return;
        try {
            long before = statusKb("VmRSS:");
            try (FileOutputStream reset = new FileOutputStream("/proc/self/clear_refs")) {
                reset.write('5');
            }
            // One warm-up run, as on the ODBC side.
            timeCase(name, c, Math.min(warmup, 1), iters, k, between, 0);
            report(name + "_rss", LOB_SIZE >> 20, new double[] {(statusKb("VmHWM:") - before) / 1024.0});
        } catch (IOException e) {
            throw new SQLException(e);
        }
    }

    // --- open statements ------------------------------------------------------

    // The Java heap in use after a full collection (the JDBC side has no
    // native part worth counting: Derby is pure Java).
    static long inUse() {
        Runtime rt = Runtime.getRuntime();
        System.gc();
        System.gc();
        return rt.totalMemory() - rt.freeMemory();
    }

    // n statements prepared with their parameter set, then each executed with
    // its result left open, then all closed oldest first: per statement memory
    // (KiB) after preparing, added by executing and kept after closing, and
    // the time to close them all (ms).
    static double[] openStatements(Connection c, int n) throws SQLException {
        long m0 = inUse();
        List<PreparedStatement> stmts = new ArrayList<>(n);
        List<ResultSet> results = new ArrayList<>(n);
        try {
            for (int i = 0; i < n; i++) {
                PreparedStatement ps = c.prepareStatement("SELECT id, name FROM bench WHERE id = ?");
                stmts.add(ps);
                ps.setInt(1, (int) ((i * 7919L) % ROWS) + 1);
            }
            long m1 = inUse();
            for (PreparedStatement ps : stmts) results.add(ps.executeQuery());
            long m2 = inUse();
            long t0 = System.nanoTime();
            for (PreparedStatement ps : stmts) ps.close();
            double closeMs = (System.nanoTime() - t0) / 1e6;
            stmts.clear();
            results.clear();
            c.commit();
            long m3 = inUse();
            return new double[] {(m1 - m0) / 1024.0 / n, (m2 - m1) / 1024.0 / n, (m3 - m0) / 1024.0 / n, closeMs};
        } finally {
            for (PreparedStatement ps : stmts) ps.close();
        }
    }

    static void openStatementsCase(Connection c, int n, int iters) throws SQLException {
        String name = "stmts_" + n;
        if (!wanted(name)) return;
        openStatements(c, n);
        double[][] f = new double[5][iters];
        for (int i = 0; i < iters; i++) {
            double[] one = openStatements(c, n);
            for (int k = 0; k < 4; k++) f[k][i] = one[k];
            f[4][i] = one[0] + one[1];
        }
        report(name + "_free", n, f[3]);
        report(name + "_prep", n, f[0]);
        report(name + "_exec", n, f[1]);
        report(name + "_open", n, f[4]);
        report(name + "_kept", n, f[2]);
    }

    static long peakRssKb() throws IOException {
        try (BufferedReader r = new BufferedReader(new FileReader("/proc/self/status"))) {
            for (String line; (line = r.readLine()) != null; ) {
                if (line.startsWith("VmHWM:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    static void mem(String db, String table) throws SQLException, IOException {
        try (Connection c = source(db, false).getConnection()) {
            c.setAutoCommit(false);
            // A first pass over the small table settles the JIT and the
            // caches, so the peak reflects the rows of the measured pass.
            fetchAll(c, "bench");
            long rows = fetchAll(c, table);
            checkpoint(c);
            System.out.printf("RESULT mem_%s %d %d%n", table, rows, peakRssKb());
        }
    }

    // A fetch case as a short-lived program meets it (odbc_bench's "cold"):
    // a new process, a connect, exactly `warmup` runs, then `iters` timed ones.
    // Like odbc_bench it also prints the untimed runs (WARMUP) and each timed
    // run's processor time on this thread (THREAD_CPU) and in the whole
    // process (PROC_CPU), and this thread's page faults (FAULTS).
    static void cold(String db, int warmup, int iters, String name) throws SQLException {
        Case k;
        switch (name) {
            // Plain JDBC reads both the same way, as in "run".
            case "fetch_block":
            case "fetch_rows": k = c -> fetchAll(c, "bench"); break;
            default: throw new SQLException("no cold case " + name);
        }
        ThreadMXBean thread = ManagementFactory.getThreadMXBean();
        com.sun.management.OperatingSystemMXBean os =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        try (Connection c = source(db, false).getConnection()) {
            c.setAutoCommit(false);
            double[] warm = new double[warmup];
            for (int i = 0; i < warmup; i++) {
                long t0 = System.nanoTime();
                k.run(c);
                warm[i] = (System.nanoTime() - t0) / 1e6;
            }
            double[] ms = new double[iters];
            double[] own = new double[iters];
            double[] process = new double[iters];
            double[] faults = new double[iters];
            long rows = 0;
            double total = 0;
            for (int i = 0; i < iters; i++) {
                long c0 = thread.getCurrentThreadCpuTime();
                long p0 = os.getProcessCpuTime();
                long f0 = threadFaults();
                long t0 = System.nanoTime();
                rows = k.run(c);
                ms[i] = (System.nanoTime() - t0) / 1e6;
                faults[i] = threadFaults() - f0;
                own[i] = (thread.getCurrentThreadCpuTime() - c0) / 1e6;
                process[i] = (os.getProcessCpuTime() - p0) / 1e6;
                total += ms[i];
            }
            printLine("WARMUP", name + "_cold", warm);
            printLine("THREAD_CPU", name + "_cold", own);
            printLine("PROC_CPU", name + "_cold", process);
            printLine("FAULTS", name + "_cold", faults);
            printLine("SAMPLES", name + "_cold", ms);
            report(name + "_cold", rows, new double[] {total});
            c.rollback();
        }
    }

    // Page faults of this thread that needed no reading from disk (minflt of
    // /proc/thread-self/stat, the tenth field; the name in parentheses may
    // hold blanks), or 0 where that cannot be read.
    static long threadFaults() {
        try {
            String stat = new String(java.nio.file.Files.readAllBytes(java.nio.file.Paths.get("/proc/thread-self/stat")));
            return Long.parseLong(stat.substring(stat.lastIndexOf(')') + 2).split(" ")[7]);
        } catch (java.io.IOException | RuntimeException e) {
            return 0;
        }
    }

    static void printLine(String what, String name, double[] values) {
        StringBuilder b = new StringBuilder(what).append(' ').append(name);
        for (double v : values) b.append(String.format(java.util.Locale.ROOT, " %.3f", v));
        System.out.println(b);
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: JdbcBench setup DB | run DB WARMUP ITERS [CASE,...] | mem DB TABLE | cold DB WARMUP ITERS CASE"
                    + " | setup_net PORT");
            System.exit(2);
        }
        switch (args[0]) {
            case "setup": setup(args[1]); break;
            case "run":
                if (args.length > 4) {
                    for (String one : args[4].split(",")) if (!one.isEmpty()) cases.add(one);
                }
                run(args[1], Integer.parseInt(args[2]), Integer.parseInt(args[3]));
                break;
            case "mem": mem(args[1], args[2]); break;
            case "cold": cold(args[1], Integer.parseInt(args[2]), Integer.parseInt(args[3]), args[4]); break;
            case "setup_net": setupNet(Integer.parseInt(args[1])); break;
            default: System.err.println("unknown mode " + args[0]); System.exit(2);
        }
        if (sink == 42) System.err.println();
    }
}
