package kestrane.support;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLWarning;
import java.util.Calendar;
import java.util.TimeZone;

/**
 * Reads rows of a result set a block at a time into flat arrays, so that the
 * native side crosses into Java once per block instead of once per value.
 * A reader serves every result of one statement whose columns read the same
 * way; it keeps no reference to a result set between calls.
 * Every value is read with the very getter the native side would call for
 * it, in the same order (wasNull after a primitive getter only when it
 * answered 0, the value every NULL reads as); the network client's dates
 * and times with the getter it runs for it.
 *
 * One cell per row and column: {@code values} holds the number (raw bits for
 * floating point, packed fields for dates and times) or the offset of a text
 * or byte value in its pool, {@code extra} the stored length of a text or
 * byte value or the nanoseconds of a timestamp, {@code nulls} 1 for SQL NULL.
 * A DECIMAL cell whose value has at most 18 digits and a scale from 0 to 18
 * holds the unscaled value in {@code values} and the scale in
 * {@code extra}, marked {@link #UNSCALED} in {@code nulls}: the native side
 * writes its plain text, without a String for every value. A BIGINT carried
 * as text is read with getLong and given the same way, with scale 0.
 * Texts and byte values are cut to the column's limit as they are stored.
 */
public final class QRXRowReader {
    public static final int STRING = 1;     // getString, then String.getBytes()
    public static final int WSTRING = 2;    // getString as UTF-16 units
    public static final int BYTES = 3;      // getBytes
    public static final int BOOLEAN = 4;
    public static final int BYTE = 5;
    public static final int SHORT = 6;
    public static final int INT = 7;
    public static final int FLOAT = 8;
    public static final int DOUBLE = 9;
    public static final int DATE = 10;
    public static final int TIME = 11;
    public static final int TIMESTAMP = 12;
    /** getBigDecimal: the unscaled value and scale, or the plain text when they do not fit. */
    public static final int DECIMAL = 13;
    /** getLong, given as an unscaled value of scale 0: the native side writes its text. */
    public static final int LONG = 14;

    /** {@code nulls} of a DECIMAL cell given as unscaled value and scale. */
    public static final byte UNSCALED = 2;
    /** The widest unscaled value and scale passed as numbers (below 10^18). */
    private static final int UNSCALED_DIGITS = 18;

    /** Added to the count {@link #read} returns when the result has no more rows. */
    public static final int END = 1 << 30;
    /** {@link #executeRead}: the execution gave no result set. */
    public static final int NO_RESULT = -1;
    /** {@link #executeRead}: the result set, left unread in {@link #open}, is not described as expected. */
    public static final int OTHER_RESULT = -2;

    private final int[] kinds;
    private final int[] limits;

    public long[] values = new long[0];
    public int[] extra = new int[0];
    public byte[] nulls = new byte[0];
    public byte[] bytes = new byte[256];
    public char[] chars = new char[256];
    public int bytesUsed;
    public int charsUsed;
    /** What stopped the last block, or null. */
    public Throwable failure;

    /** The result set {@link #executeRead} left open, or null. */
    public ResultSet open;
    /** The cursor name of the result {@link #executeRead} read, and what reading it threw. */
    private String closedCursorName;
    private Throwable closedCursorFailure;

    /** The default time zone while a block is read; dates and times are split in it. */
    private TimeZone zone;
    /**
     * The local day {@link #localFields} split last in the block: its first
     * and past its last local millisecond, and its year, month and day as
     * packed there. Empty at the start of a block, so that a block's first
     * value always takes the whole way and the compiled reader knows both.
     */
    private long dayStart = 1;
    private long dayEnd = 0;
    private long dayFields;

    /**
     * Derby's network client answers getDate, getTime and getTimestamp
     * without a calendar by passing a new {@code Calendar.getInstance()} to
     * the getter that takes one, which clears it before use: a calendar
     * made the same way once per block gives the same values without the
     * cost of making one (and reading the clock) for every value.
     */
    private static final String CLIENT_RESULT_SET = "org.apache.derby.client.am.ClientResultSet";
    /** The result set class last asked about, and whether it is the network client's. */
    private Class<?> resultClass;
    private boolean clientResult;
    /** The calendar of the block, made on its first date or time of the network client. */
    private Calendar calendar;

    public QRXRowReader(int[] kinds, int[] limits) {
        this.kinds = kinds.clone();
        this.limits = limits.clone();
    }

    /**
     * Reads up to max rows. Returns the number of rows read whole, plus END
     * when next() said there were no more. A getter or next() that throws
     * ends the block: the rows before it stay, and the exception is left in
     * {@link #failure}.
     */
    public int read(ResultSet rs, int max) {
        failure = null;
        zone = null;
        dayStart = 1;
        dayEnd = 0;
        calendar = null;
        bytesUsed = 0;
        charsUsed = 0;
        int columns = kinds.length;
        int cells = max * columns;
        if (values.length < cells) {
            values = new long[cells];
            extra = new int[cells];
            nulls = new byte[cells];
        }
        int row = 0;
        try {
            if (rs.getClass() != resultClass) {
                resultClass = rs.getClass();
                clientResult = isClientResult(resultClass);
            }
            while (row < max) {
                if (!rs.next()) {
                    return row | END;
                }
                int cell = row * columns;
                for (int c = 0; c < columns; c++, cell++) {
                    if (kinds[c] == DECIMAL) {
                        readDecimal(rs, c + 1, limits[c], cell);
                    } else {
                        readCell(rs, c + 1, kinds[c], limits[c], cell);
                    }
                }
                row++;
            }
        } catch (Throwable t) {
            failure = t;
        }
        return row;
    }

    /**
     * Runs the statement and reads up to max rows of its result, as
     * execute(), getResultSet(), getMetaData() and {@link #read} would one
     * by one: what execute() throws is thrown. The result set is left open
     * in {@link #open} unless the block reached its end without a failure:
     * then it is closed here. {@link #getCursorName} answers for the result
     * as it was before the block was read.
     * A result whose metadata is not {@code expected} is left unread in
     * {@link #open} ({@link #OTHER_RESULT}).
     */
    public int executeRead(PreparedStatement ps, int max, ResultSetMetaData expected) throws SQLException {
        open = null;
        closedCursorName = null;
        closedCursorFailure = null;
        ps.execute();
        ResultSet rs = ps.getResultSet();
        if (rs == null) {
            return NO_RESULT;
        }
        open = rs;
        ResultSetMetaData md;
        try {
            md = rs.getMetaData();
        } catch (Throwable t) {
            // Asked again the usual way, which reports it.
            return OTHER_RESULT;
        }
        if (md != expected) {
            return OTHER_RESULT;
        }
        // Named before it is read: a failing getter may close it.
        try {
            closedCursorName = rs.getCursorName();
        } catch (Throwable t) {
            closedCursorFailure = t;
        }
        int got = read(rs, max);
        if ((got & END) != 0 && failure == null) {
            open = null;
            try {
                rs.close();
            } catch (Throwable t) {
                // As a close when the cursor is closed: nothing to report.
            }
        }
        return got;
    }

    /** The numbers {@link #describe} gives for each column. */
    public static final int FACTS = 10;

    /**
     * Describes the columns of {@code md} in one call, as the native side
     * would column by column: for column {@code i} (from 0), {@code facts}
     * from {@code i * FACTS} holds the type, display size, scale, nullability,
     * read-only (1 or 0), writable (1 or 0) and precision, then whether it
     * is auto-increment, case-sensitive and searchable (1 or 0); the labels
     * are returned. The columns described are {@code facts.length / FACTS}.
     * A scale or precision the driver fails to give is 0, as is one of the
     * last three; any other failure ends the call, as the first failing
     * call of the same order would.
     */
    public static String[] describe(ResultSetMetaData md, int[] facts) throws SQLException {
        return describe(md, facts, 0, facts.length / FACTS);
    }

    /** {@link #describe} of {@code count} columns into {@code facts} from {@code from}. */
    private static String[] describe(ResultSetMetaData md, int[] facts, int from, int count)
            throws SQLException {
        String[] labels = new String[count];
        for (int i = 0; i < count; i++) {
            int column = i + 1;
            int at = from + i * FACTS;
            facts[at] = md.getColumnType(column);
            facts[at + 1] = md.getColumnDisplaySize(column);
            try {
                facts[at + 2] = md.getScale(column);
            } catch (Throwable t) {
                facts[at + 2] = 0;
            }
            facts[at + 3] = md.isNullable(column);
            facts[at + 4] = md.isReadOnly(column) ? 1 : 0;
            facts[at + 5] = md.isWritable(column) ? 1 : 0;
            try {
                facts[at + 6] = md.getPrecision(column);
            } catch (Throwable t) {
                facts[at + 6] = 0;
            }
            labels[i] = md.getColumnLabel(column);
            facts[at + 7] = flag(md, column, 0);
            facts[at + 8] = flag(md, column, 1);
            facts[at + 9] = flag(md, column, 2);
        }
        return labels;
    }

    /** {@link #prepare}: getMetaData() answered null. */
    public static final int NO_METADATA = -1;
    /** {@link #prepare}: getMetaData() or getColumnCount() threw. */
    public static final int METADATA_FAILED = -2;

    /**
     * Prepares {@code sql} on {@code c} and describes its result, as
     * prepareStatement, getMetaData, getColumnCount and {@link #describe}
     * would one by one: a prepare crosses from native code once instead of
     * four times. What prepareStatement throws is thrown; null when {@code c}
     * is no Connection (the caller prepares the usual way). Else
     * {statement, metadata, facts, labels, failure}: {@code facts[0]} is the
     * count of columns, 0 when getColumnCount answers one below 0 or above
     * 32767, or {@link #NO_METADATA} or {@link #METADATA_FAILED} (then the
     * metadata is null); describe's facts follow from {@code facts[1]}, the
     * labels are describe's, and {@code failure} is what describe threw, or
     * null. The statement is handed back whatever the describe did.
     */
    public static Object[] prepare(Object c, String sql) throws SQLException {
        if (!(c instanceof Connection)) {
            return null;
        }
        PreparedStatement ps = ((Connection) c).prepareStatement(sql);
        Object[] out = new Object[5];
        out[0] = ps;
        ResultSetMetaData md;
        int count = NO_METADATA;
        try {
            md = ps.getMetaData();
            if (md != null) {
                count = columnCount(md);
            }
        } catch (Throwable t) {
            out[2] = new int[] {METADATA_FAILED};
            return out;
        }
        if (md != null && (count < 0 || count > Short.MAX_VALUE)) {
            count = 0;
        }
        int columns = Math.max(count, 0);
        int[] facts = new int[1 + columns * FACTS];
        facts[0] = count;
        out[1] = md;
        out[2] = facts;
        if (columns > 0) {
            try {
                out[3] = describe(md, facts, 1, columns);
            } catch (Throwable t) {
                out[4] = t;
            }
        }
        return out;
    }

    // A warning thrown is no failure to the native side, which reads the
    // count as 0 then.
    private static int columnCount(ResultSetMetaData md) throws SQLException {
        try {
            return md.getColumnCount();
        } catch (SQLWarning w) {
            return 0;
        }
    }

    // isAutoIncrement (0), isCaseSensitive (1) or isSearchable (2) as 1 or
    // 0; 0 when the driver fails to answer.
    private static int flag(ResultSetMetaData md, int column, int which) {
        try {
            boolean v = which == 0 ? md.isAutoIncrement(column)
                    : which == 1 ? md.isCaseSensitive(column) : md.isSearchable(column);
            return v ? 1 : 0;
        } catch (Throwable t) {
            return 0;
        }
    }

    /** The cursor name of the result {@link #executeRead} read, as it was before the block. */
    public String getCursorName() throws SQLException {
        if (closedCursorFailure instanceof SQLException) {
            throw (SQLException) closedCursorFailure;
        }
        if (closedCursorFailure != null) {
            throw new SQLException(closedCursorFailure);
        }
        return closedCursorName;
    }

    // The kinds of a fixed size read in place; the others have methods of
    // their own, which keeps this one small enough for the compiler to
    // inline into the loop of {@link #read}.
    private void readCell(ResultSet rs, int column, int kind, int limit, int cell) throws Exception {
        long v;
        switch (kind) {
            case STRING:
                readString(rs, column, limit, cell);
                return;
            case WSTRING:
                readWString(rs, column, limit, cell);
                return;
            case BYTES:
                readBytes(rs, column, limit, cell);
                return;
            case DATE:
                readDate(rs, column, cell);
                return;
            case TIME:
                readTime(rs, column, cell);
                return;
            case TIMESTAMP:
                readTimestamp(rs, column, cell);
                return;
            case BOOLEAN:
                v = rs.getBoolean(column) ? 1 : 0;
                break;
            case BYTE:
                v = rs.getByte(column);
                break;
            case SHORT:
                v = rs.getShort(column);
                break;
            case INT:
                v = rs.getInt(column);
                break;
            case LONG:
                v = rs.getLong(column);
                break;
            case FLOAT:
                v = Float.floatToRawIntBits(rs.getFloat(column));
                break;
            case DOUBLE:
                v = Double.doubleToRawLongBits(rs.getDouble(column));
                break;
            default:
                throw new IllegalArgumentException("column kind " + kind);
        }
        // A primitive getter answers 0 (false, 0.0) for SQL NULL: only such
        // a value can be one, and only then is wasNull asked.
        boolean isNull = v == 0 && rs.wasNull();
        values[cell] = v;
        extra[cell] = 0;
        nulls[cell] = (byte) (isNull ? 1 : kind == LONG ? UNSCALED : 0);
    }

    private void put(int cell, long v, int x) {
        values[cell] = v;
        extra[cell] = x;
        nulls[cell] = 0;
    }

    private void putNull(int cell) {
        values[cell] = 0;
        extra[cell] = 0;
        nulls[cell] = 1;
    }

    private void readString(ResultSet rs, int column, int limit, int cell) throws SQLException {
        String s = rs.getString(column);
        if (s == null) {
            putNull(cell);
            return;
        }
        byte[] b = s.getBytes();
        int x = Math.min(b.length, limit);
        put(cell, putBytes(b, x), x);
    }

    private void readWString(ResultSet rs, int column, int limit, int cell) throws SQLException {
        String s = rs.getString(column);
        if (s == null) {
            putNull(cell);
            return;
        }
        int x = Math.min(s.length(), limit);
        if (chars.length - charsUsed < x) {
            chars = java.util.Arrays.copyOf(chars, Math.max(chars.length * 2, charsUsed + x));
        }
        s.getChars(0, x, chars, charsUsed);
        put(cell, charsUsed, x);
        charsUsed += x;
    }

    private void readBytes(ResultSet rs, int column, int limit, int cell) throws SQLException {
        byte[] b = rs.getBytes(column);
        if (b == null) {
            putNull(cell);
            return;
        }
        int x = Math.min(b.length, limit);
        put(cell, putBytes(b, x), x);
    }

    private static boolean isClientResult(Class<?> c) {
        for (; c != null; c = c.getSuperclass()) {
            if (c.getName().equals(CLIENT_RESULT_SET)) {
                return true;
            }
        }
        return false;
    }

    /** The network client's calendar for the block's next value, or null where the plain getter is called. */
    private Calendar blockCalendar() {
        if (!clientResult) {
            return null;
        }
        if (calendar == null) {
            calendar = Calendar.getInstance();
        }
        return calendar;
    }

    private void readDate(ResultSet rs, int column, int cell) throws SQLException {
        Calendar cal = blockCalendar();
        java.sql.Date d = cal == null ? rs.getDate(column) : rs.getDate(column, cal);
        if (d == null) {
            putNull(cell);
            return;
        }
        long f = d.getClass() == java.sql.Date.class ? localFields(d.getTime()) : -1;
        put(cell, f >= 0 ? fields16((int) (f >>> 40), (int) (f >>> 32) & 0xFF, (int) (f >>> 24) & 0xFF)
                         : fields16(d.getYear() + 1900, d.getMonth() + 1, d.getDate()), 0);
    }

    private void readTime(ResultSet rs, int column, int cell) throws SQLException {
        Calendar cal = blockCalendar();
        java.sql.Time t = cal == null ? rs.getTime(column) : rs.getTime(column, cal);
        if (t == null) {
            putNull(cell);
            return;
        }
        long f = t.getClass() == java.sql.Time.class ? localFields(t.getTime()) : -1;
        put(cell, f >= 0 ? fields16((int) (f >>> 16) & 0xFF, (int) (f >>> 8) & 0xFF, (int) f & 0xFF)
                         : fields16(t.getHours(), t.getMinutes(), t.getSeconds()), 0);
    }

    private void readTimestamp(ResultSet rs, int column, int cell) throws SQLException {
        Calendar cal = blockCalendar();
        java.sql.Timestamp t = cal == null ? rs.getTimestamp(column) : rs.getTimestamp(column, cal);
        if (t == null) {
            putNull(cell);
            return;
        }
        int x = t.getNanos();
        // getTime() adds the fraction's milliseconds to the whole seconds the fields come from.
        long v = t.getClass() == java.sql.Timestamp.class ? localFields(t.getTime() - x / 1000000) : -1;
        if (v < 0) {
            v = ((long) ((t.getYear() + 1900) & 0xFFFF) << 40) | ((long) ((t.getMonth() + 1) & 0xFF) << 32)
                    | ((long) (t.getDate() & 0xFF) << 24) | ((t.getHours() & 0xFF) << 16)
                    | ((t.getMinutes() & 0xFF) << 8) | (t.getSeconds() & 0xFF);
        }
        put(cell, v, x);
    }

    private void readDecimal(ResultSet rs, int column, int limit, int cell) throws SQLException {
        java.math.BigDecimal d = rs.getBigDecimal(column);
        if (d == null) {
            values[cell] = 0;
            extra[cell] = 0;
            nulls[cell] = 1;
            return;
        }
        int scale = d.scale();
        if (d.precision() <= UNSCALED_DIGITS && scale >= 0 && scale <= UNSCALED_DIGITS) {
            // Moving the point keeps a compact value compact: no BigInteger is made.
            values[cell] = d.scaleByPowerOfTen(scale).longValue();
            extra[cell] = scale;
            nulls[cell] = UNSCALED;
            return;
        }
        byte[] b = d.toPlainString().getBytes();
        int x = Math.min(b.length, limit);
        values[cell] = putBytes(b, x);
        extra[cell] = x;
        nulls[cell] = 0;
    }

    private static final long DAY_MS = 86400000L;
    /**
     * java.util.Date reads instants before 1582-10-15T00:00Z in the Julian
     * calendar; a day on either side covers every zone offset. Instants from
     * year 10000 on are left to the Date's getters as well.
     */
    private static final long GREGORIAN_FROM = -12219292800000L + DAY_MS;
    private static final long YEAR_10000 = 253402300800000L - DAY_MS;

    /**
     * The fields java.util.Date's getters give for an instant in the default
     * time zone, packed as year << 40 | month << 32 | day << 24 | hour << 16 |
     * minute << 8 | second, without building the Date's calendar fields; -1
     * outside the years those getters read in the Gregorian calendar up to 9999.
     */
    private long localFields(long ms) {
        if (ms < GREGORIAN_FROM || ms >= YEAR_10000) {
            return -1;
        }
        if (zone == null) {
            zone = TimeZone.getDefault();
        }
        long local = ms + zone.getOffset(ms);
        if (local >= dayStart && local < dayEnd) {
            // A day seen just before: rows in the order of a timestamp or a
            // date have runs of values on the same day.
            return dayFields | timeFields((int) ((local - dayStart) / 1000));
        }
        // The arithmetic below has no branch that only some values take (an
        // instant before 1970, a date in January or February): the compiled
        // reader would otherwise meet such a value as a path it has never
        // seen, and be thrown back to be profiled and compiled again.
        // Division rounding down for a positive divisor, without Math.floorDiv's test.
        long days = (local - ((local >> 63) & (DAY_MS - 1))) / DAY_MS;
        int secondOfDay = (int) ((local - days * DAY_MS) / 1000);
        // Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras from 0000-03-01.
        long z = days + 719468;
        long era = Math.floorDiv(z, 146097);
        long dayOfEra = z - era * 146097;
        long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        long mp = (5 * dayOfYear + 2) / 153;
        long day = dayOfYear - (153 * mp + 2) / 5 + 1;
        // Months counted from March: mp 10 and 11 are January and February of the next year.
        long nextYear = (mp + 6) >> 4;
        long month = mp + 3 - 12 * nextYear;
        long year = yearOfEra + era * 400 + nextYear;
        dayStart = days * DAY_MS;
        dayEnd = dayStart + DAY_MS;
        dayFields = ((year & 0xFFFF) << 40) | (month << 32) | (day << 24);
        return dayFields | timeFields(secondOfDay);
    }

    /** The hour, minute and second of a second of the day, packed as {@link #localFields} packs them. */
    private static long timeFields(int secondOfDay) {
        return ((long) (secondOfDay / 3600) << 16) | ((long) (secondOfDay / 60 % 60) << 8) | (secondOfDay % 60);
    }

    private static long fields16(int a, int b, int c) {
        return ((long) (a & 0xFFFF) << 32) | ((long) (b & 0xFFFF) << 16) | (c & 0xFFFF);
    }

    private long putBytes(byte[] b, int n) {
        if (bytes.length - bytesUsed < n) {
            bytes = java.util.Arrays.copyOf(bytes, Math.max(bytes.length * 2, bytesUsed + n));
        }
        System.arraycopy(b, 0, bytes, bytesUsed, n);
        long at = bytesUsed;
        bytesUsed += n;
        return at;
    }
}
