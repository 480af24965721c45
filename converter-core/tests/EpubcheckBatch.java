// Runs epubcheck over several books in one JVM (a JVM start costs more than a check).
import com.adobe.epubcheck.tool.EpubChecker;

public class EpubcheckBatch {
  public static void main(String[] args) {
    for (String book : args) {
      System.out.println("=== BOOK " + book);
      System.out.flush();
      new EpubChecker().run(new String[] {book});
      System.out.flush();
      System.err.flush();
    }
  }
}
