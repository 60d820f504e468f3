package com.ibm.db2.jcc;

import java.sql.Connection;
import java.sql.SQLException;
import javax.sql.DataSource;

public class DB2DataSource extends DB2BaseDataSource implements DataSource {
    private static final long serialVersionUID = 1L;

    public Connection getConnection() throws SQLException {
        return getConnection(null, null);
    }

    public Connection getConnection(String user, String password) throws SQLException {
        String u = effectiveUser(user);
        String p = effectivePassword(password);
        Connection c;
        if (isRemote()) {
            org.apache.derby.jdbc.ClientDataSource ds = new org.apache.derby.jdbc.ClientDataSource();
            configure(ds);
            c = u != null ? ds.getConnection(u, p) : ds.getConnection();
        } else {
            org.apache.derby.jdbc.EmbeddedDataSource ds = new org.apache.derby.jdbc.EmbeddedDataSource();
            configure(ds);
            c = u != null ? ds.getConnection(u, p) : ds.getConnection();
        }
        return applySchema(c);
    }
}
