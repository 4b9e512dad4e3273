import java.io.ByteArrayOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Paths;
import java.util.Enumeration;
import java.util.HashSet;
import java.util.Set;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Writes the Java 8 class library's signatures (java.base as javac --release 8
 * sees it, from this JDK's lib/ct.sym) as a jar of class files, for a
 * shrinker that reads class files only up to Java 13: the version field is
 * set to Java 8's, which the signatures' content fits.
 *   java Java8PlatformJar.java OUT.jar
 */
public final class Java8PlatformJar {
  public static void main(String[] args) throws IOException {
    String ctSym = Paths.get(System.getProperty("java.home"), "lib", "ct.sym").toString();
    Set<String> written = new HashSet<>();
    try (ZipFile in = new ZipFile(ctSym);
        ZipOutputStream out = new ZipOutputStream(new FileOutputStream(args[0]))) {
      for (Enumeration<? extends ZipEntry> e = in.entries(); e.hasMoreElements(); ) {
        ZipEntry entry = e.nextElement();
        // "<releases>/<module>/<path>.sig"; the releases are digits and
        // letters, one each, 8 for Java 8.
        String[] parts = entry.getName().split("/", 3);
        if (parts.length < 3 || parts[0].indexOf('8') < 0 || !parts[1].equals("java.base")
            || !parts[2].endsWith(".sig")) {
          continue;
        }
        String name = parts[2].substring(0, parts[2].length() - 4) + ".class";
        if (!written.add(name)) continue;
        byte[] bytes = readAll(in.getInputStream(entry));
        bytes[6] = 0;
        bytes[7] = 52;
        out.putNextEntry(new ZipEntry(name));
        out.write(bytes);
        out.closeEntry();
      }
    }
    if (written.isEmpty()) throw new IOException("no Java 8 classes in " + ctSym);
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buffer = new byte[8192];
    for (int n; (n = in.read(buffer)) > 0; ) out.write(buffer, 0, n);
    in.close();
    return out.toByteArray();
  }
}
