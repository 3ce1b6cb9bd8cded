// First, so that the catalog request leaves before anything else is evaluated.
import './catalogRequest'

/**
 * The page's entry. The window's frame in index.html is drawn first; only then is the
 * interface's script (a chunk of its own) loaded and evaluated, so the first frame does not
 * wait for it. A page that draws no frames (a window not shown) starts after a short wait.
 */
function afterNextFrame(): Promise<void> {
  return new Promise((done) => {
    const start = () => setTimeout(done, 0)
    requestAnimationFrame(start)
    setTimeout(done, 100)
  })
}

void afterNextFrame().then(() => import('./main'))
