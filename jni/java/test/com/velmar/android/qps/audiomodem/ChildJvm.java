package com.velmar.android.qps.audiomodem;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** Runs a main class in a child JVM, for calls that are meant to end the process. */
final class ChildJvm {
  private ChildJvm() {}

  /**
   * Runs {@code mainClass} with one argument in a child JVM that has this JVM's
   * class and library paths; returns the exit code, a newline and the output
   * (standard output and error together).
   */
  static String run(Class<?> mainClass, String argument)
      throws IOException, InterruptedException {
    String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
    ProcessBuilder builder =
        new ProcessBuilder(
            Arrays.asList(
                java,
                "-XX:-CreateCoredumpOnCrash",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp",
                System.getProperty("java.class.path"),
                mainClass.getName(),
                argument));
    builder.redirectErrorStream(true);
    builder.directory(new File(System.getProperty("java.io.tmpdir")));
    Process child = builder.start();
    ByteArrayOutputStream output = new ByteArrayOutputStream();
    try (InputStream in = child.getInputStream()) {
      in.transferTo(output);
    }
    int exit = child.waitFor();
    return exit + "\n" + output.toString(StandardCharsets.UTF_8);
  }
}
